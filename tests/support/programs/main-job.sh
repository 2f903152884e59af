#!/usr/bin/env bash
# The README's main job against an existing build: scripts/run.sh without installing or building, twice in a
# row, then the three files it leaves checked against the authority's schemas and the PDF's text; and a host
# script that fails, whose status must come back with the authority stopped as well.
set -euo pipefail
source_dir=$1
build=$2
schemas=$source_dir/../shared/schemas/nfcom
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QVD_SKIP_BUILD=1 QVD_BUILD_DIR=$build

# The authority removes its test PKI folder when it stops: a folder still there is an authority left running.
authority_stopped() {
  local dir
  dir=$(dirname "$(sed -n 's/^ca=//p' "$build/nfcom-run/authority.txt")")
  [[ -n $dir && ! -e $dir ]] || { echo "the local authority was left running ($dir)" >&2; exit 1; }
}

for run in 1 2; do
  bash "$source_dir/scripts/run.sh" >"$scratch/out" 2>&1 || {
    cat "$scratch/out"
    echo "run.sh failed (run $run)" >&2
    exit 1
  }
  authority_stopped
done
cat "$scratch/out"
recipient=$(sed -n 's/^recipient XML: //p' "$scratch/out")
cancelled=$(sed -n 's/^cancellation:  //p' "$scratch/out")
pdf=$(sed -n 's/^DANFE-COM PDF: //p' "$scratch/out")
xmllint --noout --schema "$schemas/procNFCom_v1.00.xsd" "$recipient"
xmllint --noout --schema "$schemas/procEventoNFCom_v1.00.xsd" "$cancelled"
key=$(basename "$recipient" -NFCom.xml)
[[ $key =~ ^[0-9]{44}$ ]] || { echo "no key in $recipient" >&2; exit 1; }
# On the terminal each event is one line, cut when long; events.log keeps every event whole; the run ends
# saying what to do next.
if awk '/^event / && length($0) > 260 { long = 1 } END { exit !long }' "$scratch/out"; then
  echo "an event took more than one short line" >&2
  exit 1
fi
grep -q "^event 203: .*bytes; whole in events.log)\$" "$scratch/out" || { echo "the recipient XML event was not cut" >&2; exit 1; }
grep -q '^event 203: .*</nfcomProc> | 0$' "$build/nfcom-run/events.log" || { echo "events.log lacks the whole event" >&2; exit 1; }
grep -q 'QVD_SKIP_BUILD=1 scripts/run.sh my-script.qvd$' "$scratch/out" ||
  { echo "run.sh did not say how to run another script" >&2; exit 1; }
# The DANFE-COM may print the key in groups.
pdftotext "$pdf" - | tr -d ' \n' | grep "$key" >/dev/null || { echo "the PDF does not show the key $key" >&2; exit 1; }

printf 'x = create Nada.Existe\n' >"$scratch/falha.qvd"
if bash "$source_dir/scripts/run.sh" "$scratch/falha.qvd" >"$scratch/out" 2>&1; then
  cat "$scratch/out"
  echo "a failing script was reported as success" >&2
  exit 1
fi
# The failure names the script's file and line.
grep -q "^$(realpath "$scratch/falha.qvd"):1: error 0x800401F3: " "$scratch/out" || { cat "$scratch/out"; exit 1; }
authority_stopped
echo ok
