#!/usr/bin/env bash
# The local authority as a program: it prints where it serves, answers a status request from a client holding
# the issuer's certificate, and cleans up after SIGTERM.
set -euo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" --uf SP >"$out" &
pid=$!
# The authority makes its test keys before it prints: a busy machine takes seconds.
for _ in $(seq 600); do grep -q '^password=' "$out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
value() { sed -n "s/^$1=//p" "$out"; }
servers=$(value servers)
grep -q '^\[SP\]$' "$servers"
status=$(sed -n 's/^NFComStatusServico=//p' "$servers")
dir=$(dirname "$(value ca)")
request='<soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope"><soap12:Body><nfcomDadosMsg xmlns="http://www.portalfiscal.inf.br/nfcom/wsdl/NFComStatusServico"><consStatServNFCom xmlns="http://www.portalfiscal.inf.br/nfcom" versao="1.00"><tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServNFCom></nfcomDadosMsg></soap12:Body></soap12:Envelope>'
answer=$(curl -sS --noproxy '*' --cacert "$(value ca)" --cert "$dir/issuer.pem" --key "$dir/issuer.key" \
  -H 'Content-Type: application/soap+xml; charset=utf-8' --data "$request" "$status")
grep -q '<cStat>107</cStat>' <<<"$answer"
# Without a client certificate the service is not reached.
if curl -sS --noproxy '*' --cacert "$(value ca)" --data "$request" "$status" >/dev/null 2>&1; then
  echo "answered a client without certificate" >&2
  exit 1
fi
kill -TERM "$pid"
wait "$pid"
test ! -e "$dir"
echo ok
