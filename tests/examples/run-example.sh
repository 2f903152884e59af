#!/bin/sh
# Runs one example host against the freshly built engine library, registered with qvd-host into a private
# class registry, and compares what it prints with what every host should print.
#   run-example.sh QVD_HOST LIBRARY EXPECTED COMMAND...
set -eu
host=$1 library=$2 expected=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QVD_COM_REGISTRY="$dir/com-registry.ini"
"$host" --register "$library" >/dev/null
"$@" >"$dir/output"
diff -u "$expected" "$dir/output"
