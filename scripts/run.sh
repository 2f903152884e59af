#!/usr/bin/env bash
# The main job: installs what the project needs, builds, prepares a working folder under the build folder,
# starts the local authority on 127.0.0.1 and issues one NFCom end to end through the control library driven
# by qvd-host with examples/nfcom.qvd (or the script given as first argument, in the same prepared world).
# QVD_SKIP_BUILD=1 uses the build as it stands (no package installation, no build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QVD_BUILD_DIR:-build}
script=$(realpath "${1:-examples/nfcom.qvd}")
[[ -r $script ]] || { echo "run.sh: cannot read $script" >&2; exit 2; }
if [[ -z ${QVD_SKIP_BUILD:-} ]]; then
  echo "run.sh: installing what is missing and building in $build/, the first time takes minutes" \
    "(QVD_SKIP_BUILD=1 uses the build as it stands)"
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target qvd_main_job
fi
build=$(realpath "$build")
bin=$build/bin

# The working folder is the host program's folder: the component resolves relative names beside the program,
# so the host is copied there with everything it reads. A previous run's folder goes first.
work=$build/nfcom-run
rm -rf "$work"
mkdir -p "$work"

# The authority makes a fresh test PKI (the issuer's certificate carries the sample's CNPJ) and writes its
# servers file into the working folder. It is stopped on every way out of this script.
: >"$work/authority.txt"
"$bin/qvd-local-authority" --uf PR --tpamb 2 --pasta "$work" >"$work/authority.txt" &
authority=$!
trap 'kill -TERM "$authority" 2>/dev/null; wait "$authority" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
# It makes its test keys before it prints: a busy machine takes seconds.
for _ in $(seq 1200); do
  grep -q '^password=' "$work/authority.txt" && break
  kill -0 "$authority" 2>/dev/null || { echo "run.sh: the local authority did not start" >&2; exit 1; }
  sleep 0.05
done
value() { sed -n "s/^$1=//p" "$work/authority.txt"; }
[[ -n $(value password) ]] || { echo "run.sh: the local authority did not start" >&2; exit 1; }
echo "local authority at $(value address)"

cp "$(value certificate)" "$work/certificado.pfx"
cp "$(value ca)" "$work/ca.pem"
cp "$work/NFComServidoresHom.ini" "$work/NFComServidoresProd.ini"
cp -rL "$bin/Esquemas" "$bin/Templates" "$work/"
cp "$bin/qvd-host" "$work/"
"$bin/qvd-sample-tx2" 1 >"$work/nfcom-exemplo.tx2"
cat >"$work/NFComConfig.ini" <<INI
[NFCOM]
UF=PR
CNPJ=11222333000181
Ambiente=2
ArquivoServidoresHom=NFComServidoresHom.ini
ArquivoServidoresProd=NFComServidoresProd.ini
AtualizarArquivoServidores=0
DiretorioEsquemas=Esquemas/
DiretorioTemplates=Templates/
DiretorioXmlDestinatario=XmlDestinatario/
DiretorioLog=Log/
TipoCertificado=FILE
CaminhoCertificado=$work/certificado.pfx
SenhaCertificado=$(value password)
DiagnosticMode=0
INI
chmod 600 "$work/NFComConfig.ini"

# A private class registry and the test CA trusted as an administrator trusts the authority's roots.
export QVD_COM_REGISTRY=$work/com-registry.ini
export SSL_CERT_FILE=$work/ca.pem
for library in Fiscogov Fiscodata Fiscora; do
  "$work/qvd-host" --register "$build/lib/lib$library.so" >/dev/null
done

cd "$work"
set +e
# Everything the script prints goes to output.txt as it is; on the terminal each event stays one line, cut when
# it is long (a recipient XML), and every event is kept whole in events.log.
: >"$work/events.log"
"$work/qvd-host" "$script" 2>&1 | tee "$work/output.txt" |
  LC_ALL=C awk -v events="$work/events.log" -v width=200 '
    /^event / {
      print >>events
      fflush(events)
      if (length($0) > width) {
        cut = width
        # Not inside a UTF-8 sequence: back to the first byte of a character.
        while (cut > 1 && substr($0, cut + 1, 1) >= "\200" && substr($0, cut + 1, 1) < "\300") cut--
        printf "%s... (%d bytes; whole in events.log)\n", substr($0, 1, cut), length($0)
        fflush()
        next
      }
    }
    { print; fflush() }'
status=${PIPESTATUS[0]}
set -e

# Each step prints a line starting with "==" before its answer: the first cStat after it is the step's.
steps=$(awk '/^== /{step=substr($0,4); next} step!="" && match($0,/<cStat>[0-9]+<\/cStat>/){
               print step ": " substr($0,RSTART+7,RLENGTH-15); step=""}' "$work/output.txt")
recipient=$(ls "$work"/XmlDestinatario/*-NFCom.xml 2>/dev/null | head -1 || true)
cancelled=$(ls "$work"/XmlDestinatario/*-can.xml 2>/dev/null | head -1 || true)
pdf=$work/DANFECom.pdf
[[ -s $pdf ]] || pdf=
echo
echo "cStat of each step:"
[[ -z $steps ]] || sed 's/^/  /' <<<"$steps"
echo "recipient XML: ${recipient:-(none)}"
echo "cancellation:  ${cancelled:-(none)}"
echo "DANFE-COM PDF: ${pdf:-(none)}"
echo
echo "Next: the working folder $work holds the settings (NFComConfig.ini, docs/settings.md), the messages"
echo "sent and received (Log/), the script's whole output (output.txt) and every event in full (events.log)."
echo "To run a script of your own against the same local authority, copy examples/nfcom.qvd, edit it"
echo "(docs/qvd-host.md) and run: QVD_SKIP_BUILD=1 scripts/run.sh my-script.qvd"
[[ $status -eq 0 ]] || exit "$status"
# The main job succeeds only when the document was authorised (100), cancelled (135) and is queried as
# cancelled (101); another script's own exit status stands.
if [[ -z ${1:-} ]]; then
  for expected in "Envio: 100" "Cancelamento: 135" "Consulta: 101"; do
    grep -qx "$expected" <<<"$steps" || { echo "run.sh: expected $expected" >&2; exit 1; }
  done
  [[ -n $recipient && -n $cancelled && -n $pdf ]] || { echo "run.sh: a file is missing" >&2; exit 1; }
fi
