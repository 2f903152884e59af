#!/bin/sh
# Runs one example host against the freshly built libraries, registered with qvd-host into a private class
# registry, and compares what it prints with what every host should print. An argument "@FOLDER@" becomes an
# empty folder of the run, whose name the output shows as FOLDER.
#   run-example.sh QVD_HOST EXPECTED LIBRARY[:LIBRARY...] COMMAND...
set -eu
host=$1 expected=$2 libraries=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QVD_COM_REGISTRY="$dir/com-registry.ini"
# The control's per-user secret key, should it need one, stays in the run's folder.
export QVD_SECRET_KEY_FILE="$dir/secret.key"
mkdir "$dir/folder"
old_ifs=$IFS
IFS=:
for library in $libraries; do
  "$host" --register "$library" >/dev/null
done
IFS=$old_ifs
for arg in "$@"; do
  shift
  [ "$arg" = "@FOLDER@" ] && arg=$dir/folder
  set -- "$@" "$arg"
done
"$@" >"$dir/output"
sed "s|$dir/folder|FOLDER|g" "$dir/output" | diff -u "$expected" -
