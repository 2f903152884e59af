#!/usr/bin/env bash
# Checks that docs/units.md names every file under src/ and tests/support/ (CMakeLists.txt aside), so that a
# newcomer finds each file's unit there. A file counts as named when a backticked text of units.md is its name,
# its path below a module folder ("text/qvdStrUtils.cpp"), its "NAME.h/.cpp" pair, or a pattern that covers it
# ("include/qvd/gov/*.def").
# Prints "units.md does not name FILE" for each file missing and exits 1 when there is any.
set -uo pipefail
cd "$(dirname "$0")/.."
units=docs/units.md

list_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- src tests/support | sort -u
  else
    find src tests/support -type f | sort
  fi
}

# Every backticked text of units.md, one a line.
mapfile -t named < <(grep -oE '`[^`]+`' "$units" | tr -d '`' | sort -u)

covered() { # covered PATH
  local path=$1 base stem entry
  base=${path##*/}
  stem=${base%.*}
  for entry in "${named[@]}"; do
    case $entry in
    "$base" | "$stem.h/.cpp" | "$stem.h/.c") return 0 ;;
    *'*'*) [[ "$path" == *"/"$entry || "$path" == $entry ]] && return 0 ;;
    */*) [[ "$path" == *"/$entry" ]] && return 0 ;;
    esac
  done
  return 1
}

missing=0
while IFS= read -r file; do
  [ -f "$file" ] || continue
  [ "${file##*/}" = CMakeLists.txt ] && continue
  if ! covered "$file"; then
    echo "$units does not name $file: add it to its unit's row (or to the folder's list)"
    missing=$((missing + 1))
  fi
done < <(list_files)

if [ "$missing" -gt 0 ]; then
  echo "check-units: $missing file(s) missing from $units" >&2
  exit 1
fi
echo "check-units: ok"
