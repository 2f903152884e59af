#!/usr/bin/env bash
# The Python host against the local authority as a program: the three libraries registered with qvd-host into
# a private class registry, the authority's test CA trusted for the run, the sample signed and sent.
#   run-python-host.sh QVD_HOST AUTHORITY FISCOGOV FISCODATA FISCORA SCHEMAS SAMPLE PYTHON...
set -euo pipefail
host=$1 authority=$2 fiscogov=$3 fiscodata=$4 fiscora=$5 schemas=$6 sample=$7
shift 7
dir=$(mktemp -d)
out="$dir/authority.txt"
"$authority" --uf PR --pasta "$dir" >"$out" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
# The authority makes its test keys before it prints: a busy machine takes seconds.
for _ in $(seq 600); do grep -q '^password=' "$out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
value() { sed -n "s/^$1=//p" "$out"; }
export QVD_COM_REGISTRY="$dir/com-registry.ini" QVD_SECRET_KEY_FILE="$dir/secret.key"
export SSL_CERT_FILE="$(value ca)"
for library in "$fiscogov" "$fiscodata" "$fiscora"; do "$host" --register "$library" >/dev/null; done
"$@" "$(dirname "$0")/fiscora_host.py" "$dir" "$sample" "$schemas" "$(value servers)" \
  "$(value certificate)" "$(value password)" >"$dir/output"
diff -u <(echo "EnviarNFCom: 100") "$dir/output"
