#!/usr/bin/env bash
# docs/units.md names every file under src/ and tests/support/; and the check that says so fails, naming the
# file, when one is added without its row.
#   units-check.sh SOURCE_DIR
set -euo pipefail
source=$1
bash "$source/scripts/check-units.sh"

# A copy outside git, where the check lists the files itself: one named file, one nobody named.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/scripts" "$dir/docs" "$dir/src/lib/foundation/text" "$dir/tests/support"
cp "$source/scripts/check-units.sh" "$dir/scripts/"
printf '| Text | `qvdStrUtils.h`, `text/qvdStrUtils.cpp` |\n' >"$dir/docs/units.md"
touch "$dir/src/lib/foundation/text/qvdStrUtils.cpp" "$dir/tests/support/CMakeLists.txt"
bash "$dir/scripts/check-units.sh" >/dev/null
touch "$dir/tests/support/qvdNewFixture.cpp"
if out=$(bash "$dir/scripts/check-units.sh" 2>&1); then
  echo "an unnamed file passed the check" >&2
  exit 1
fi
grep -q '^docs/units.md does not name tests/support/qvdNewFixture.cpp' <<<"$out" || { echo "$out" >&2; exit 1; }
echo ok
