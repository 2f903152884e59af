#!/usr/bin/env bash
# Checks the shape of the code only: the repo's clang-format style, and the house rules a grep can hold.
# Prints every violation as "file:line: rule" and exits 1 when there is any; builds and runs nothing.
set -uo pipefail
cd "$(dirname "$0")/.."

failures=0
report() { # report RULE < "file:line:text" lines
  local rule=$1 line
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    echo "${line%%:*}:$(cut -d: -f2 <<<"$line"): $rule"
    failures=$((failures + 1))
  done
}

# The files git knows (tracked, or new and not ignored); outside a checkout, every file of the four folders.
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- src tests tools bench | sort -u
  else
    find src tests tools bench -type f
  fi
}
mapfile -t sources < <(list_sources | grep -E '\.(c|cpp|h)$' | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-source: no sources found" >&2
  exit 1
fi

# 1. Formatting: the files clang-format would change.
while IFS=: read -r file line; do
  echo "$file:$line: not formatted (clang-format -i $file)"
  failures=$((failures + 1))
done < <(clang-format --dry-run "${sources[@]}" 2>&1 | grep -oE '^[^:]+\.(c|cpp|h):[0-9]+:[0-9]+: (warning|error)' |
  cut -d: -f1,2 | sort -t: -k1,1 -u)

# grep over the sources, minus the files a rule allows; prints file:line:text.
find_in() { # find_in REGEX ALLOWED-REGEX
  grep -nE "$1" "${sources[@]}" /dev/null | grep -vE "^($2):" || true
}

# 2. Trims are the foundation's (qvdStrUtils.h). The COM runtime sits below the foundation and keeps its own.
report "private trim: use the foundation's Trim, TrimBlanks, TrimChars or TrimRightChars" < <(
  find_in '^\s*(static\s+|inline\s+|constexpr\s+)*std::string(_view)?\s+\w*Trim\w*\s*\(' \
    'src/lib/foundation/(include/qvd/foundation|text)/qvdStrUtils\.(h|cpp)|src/com/.*')

# 3. C-library handles are owned through TqvdFreeWith and the alias headers, never a deleter of one's own.
report "private free-with template: use TqvdFreeWith (qvd/foundation/qvdFreeWith.h)" < <(
  find_in 'template\s*<auto\s+\w+>\s*struct' 'src/lib/foundation/include/qvd/foundation/qvdFreeWith\.h')
report "private deleter struct: use TqvdFreeWith or the library's alias header" < <(
  find_in 'void\s+operator\(\)\(\s*(const\s+)?[A-Za-z_][A-Za-z0-9_:]*\s*\*\s*(\w+)\s*\)\s*const\s*(noexcept\s*)?\{\s*[A-Za-z_:][A-Za-z0-9_:]*\(\s*\2\s*\);\s*\}' \
    'src/lib/foundation/include/qvd/foundation/qvdFreeWith\.h')

# 4. docs/units.md names every file under src/ and tests/support/ (scripts/check-units.sh says which is missing).
while IFS= read -r line; do
  echo "$line"
  failures=$((failures + 1))
done < <(bash scripts/check-units.sh 2>/dev/null | grep ' does not name ')

# 5. One routine per job. libxml2's text is cast by Str and X of the foundation alone (in the libraries).
report "private libxml2 cast: use Str or X (qvd/foundation/qvdLibXmlText.h)" < <(
  find_in '^\s*(static\s+|inline\s+)*(const\s+)?(char|xmlChar)\s*\*\s*(Str|X)\s*\(\s*const\s' \
    'src/lib/foundation/include/qvd/foundation/qvdLibXmlText\.h')
report "libxml2 cast written out: use Str or X (qvd/foundation/qvdLibXmlText.h)" < <(
  find_in 'reinterpret_cast<const xmlChar\s*\*>|reinterpret_cast<const char\s*\*>\(\w+(->\w+)*->(name|content|href|prefix)\)' \
    'src/lib/foundation/include/qvd/foundation/qvdLibXmlText\.h|tests/.*|bench/.*|tools/.*')

# The access key and the state table belong to the document model (qvdNFComUtils); the component, the control
# and the dataset library call it: the modulo-11 digit is DigVerificador, the 44-digit test ChaveDeArquivo,
# the state table is walked by GetCodeUF, UFValida and ListaUF.
nfcom_sources=()
for f in "${sources[@]}"; do
  case "$f" in src/nfcom/* | src/dataset/*) nfcom_sources+=("$f") ;; esac
done
find_in_nfcom() { # find_in_nfcom REGEX ALLOWED-REGEX
  [ ${#nfcom_sources[@]} -gt 0 ] || return 0
  grep -nE "$1" "${nfcom_sources[@]}" /dev/null | grep -vE "^($2):" || true
}
report "private modulo-11 digit: use DigVerificador (qvd/nfcom/qvdNFComUtils.h)" < <(
  find_in_nfcom '%\s*11\b' 'src/nfcom/model/qvdNFComUtils\.cpp')
report "private digit test: use ChaveDeArquivo (qvd/nfcom/qvdNFComUtils.h) or IsNumber (qvdTextUtils.h)" < <(
  find_in_nfcom '"0123456789"' 'src/nfcom/model/qvdNFComUtils\.cpp')
report "private walk of the state table: use GetCodeUF, UFValida or ListaUF (qvd/nfcom/qvdNFComUtils.h)" < <(
  find_in_nfcom 'cUF(Siglas|Codigos)\s*\[' 'src/nfcom/model/(include/qvd/nfcom/)?qvdNFComUtils\.(h|cpp)')

if [ "$failures" -gt 0 ]; then
  echo "check-source: $failures violation(s)" >&2
  exit 1
fi
echo "check-source: ok"
