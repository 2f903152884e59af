#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds examples/sdk against it twice, with find_package and
# with pkg-config (nothing added to either command line); the libraries are registered with the qvd-host the
# prefix holds, and each program, started without LD_LIBRARY_PATH, signs the sample and sends it to the local
# authority, which must authorise it.
#   sdk-consumer.sh BUILD_DIR SOURCE_DIR LOCAL_AUTHORITY SAMPLE
set -euo pipefail
build=$1 source=$2 authority=$3 sample=$4
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
prefix=$dir/prefix

cmake --install "$build" --prefix "$prefix" >"$dir/install.log"
for file in bin/qvd-host lib/libFiscopack.so.1 lib/libqvdcom.so.1 lib/libFiscogov.so include/qvd/nfcom/qvdNFCom.h \
    include/qvd/package/qvdFiscopack.h share/Fiscopack/Mapping.txt share/Fiscopack/NFComServidoresHom.ini \
    share/Fiscopack/NFComServidoresProd.ini share/Fiscopack/Templates/Vm10/DanfeCom/retrato.rtm \
    share/Fiscopack/Templates/Vm10/DanfeCom/paisagem.rtm share/Fiscopack/TqvdNFCom.png \
    lib/cmake/Fiscopack/FiscopackConfig.cmake lib/pkgconfig/fiscopack.pc; do
  test -e "$prefix/$file" || { echo "not installed: $file" >&2; exit 1; }
done
# The palette icon: a 24 x 24 PNG of 8-bit RGB (24 bits per pixel).
python3 - "$prefix/share/Fiscopack/TqvdNFCom.png" <<'PY'
import struct, sys
head = open(sys.argv[1], "rb").read(26)
if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">IIBB", head[16:26]) != (24, 24, 8, 2):
    sys.exit("TqvdNFCom.png is not a 24 x 24 RGB picture")
PY
# grep reads to the end: a grep -q that stops early would fail the pipe with SIGPIPE.
objdump -p "$prefix/lib/libFiscopack.so.1" | grep 'SONAME *libFiscopack.so.1' >/dev/null
# The library exports what docs/sdk.md documents and nothing else (the standard library's template code aside);
# the include folder holds the documented headers and what they include, not the engine's or the transport's.
nm -DC --defined-only "$prefix/lib/libFiscopack.so.1" | cut -d' ' -f3- | python3 -c '
import re, sys
documented = re.compile(
    r"(typeinfo for |typeinfo name for |vtable for |VTT for |(non-)?virtual thunk to )?qvd::("
    r"package::(Register|RegisterComponent|RegisteredComponents|TqvdComponentEntry|TDANFEComSettings)\b"
    r"|nfcom::(TqvdNFCom|TqvdNFComDANFECom|TqvdNFComSQLFactory|TqvdNFComConvertDatasetToXSDDataSet"
    r"|TqvdNFComCustomXsdDataset)(::|$)"
    r"|nfcom::(GetValueTagCompleta|GetValueTagFilho|GetNota|JPGToBMP|SomenteNumero|CalculaChave|DigVerificador"
    r"|GetCodeUF|DecodeChave|PG_DelimitedText)(\[abi:cxx11\])?\()")
ours, extra = 0, []
for name in sys.stdin.read().splitlines():
    std, qvd = name.find("std::"), name.find("qvd::")
    if qvd < 0 or 0 <= std < qvd:
        continue  # the standard library template code that the exported classes instantiate
    ours += 1
    if not documented.match(name):
        extra.append(name)
if extra or ours < 50:
    sys.exit(f"{len(extra)} of {ours} exported names are not documented:\n  " + "\n  ".join(extra[:40]))
'
for folder in qvd/transport qvd/engine; do
  [ ! -e "$prefix/include/$folder" ] || { echo "installed but not needed: include/$folder" >&2; exit 1; }
done
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pkg-config --exists fiscopack
grep -qx 'Description: Quarvellin - Pacote para o componente TqvdNFCom' "$prefix/lib/pkgconfig/fiscopack.pc"

# With find_package.
cmake -S "$source/examples/sdk" -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$dir/configure.log"
cmake --build "$dir/cmake" >"$dir/build.log"
# With pkg-config.
mkdir "$dir/pkgconfig"
# shellcheck disable=SC2046,SC2086
c++ ${CXXFLAGS:-} ${LDFLAGS:-} -o "$dir/pkgconfig/qvd-sdk-example" "$source/examples/sdk/qvdSdkExample.cpp" \
  $(pkg-config --cflags --libs fiscopack)

# The installed engine registered in a private registry by the installed qvd-host, as docs/sdk.md says, which
# itself starts from the prefix without help.
export QVD_COM_REGISTRY=$dir/com-registry.ini
export QVD_SECRET_KEY_FILE=$dir/secret.key
env -u LD_LIBRARY_PATH "$prefix/bin/qvd-host" --register "$prefix/lib/libFiscogov.so" >/dev/null

value() { sed -n "s/^$1=//p" "$dir/authority.out"; }
printf '[PR]\n' >"$dir/prod.ini"
for program in "$dir/cmake/qvd-sdk-example" "$dir/pkgconfig/qvd-sdk-example"; do
  # An authority of its own for each program: the same document twice would be a duplicate.
  rm -rf "$dir/authority" && mkdir "$dir/authority"
  "$authority" --uf PR --pasta "$dir/authority" >"$dir/authority.out" &
  pid=$!
  # The authority makes its test keys before it prints: a busy machine takes seconds.
  for _ in $(seq 600); do grep -q '^password=' "$dir/authority.out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  SSL_CERT_FILE=$(value ca)
  export SSL_CERT_FILE
  settings=$(dirname "$program")/NFComConfig.ini
  cat >"$settings" <<INI
[NFCOM]
UF=PR
CNPJ=11222333000181
Ambiente=2
TipoCertificado=FILE
CaminhoCertificado=$(value certificate)
ArquivoServidoresHom=$(value servers)
ArquivoServidoresProd=$dir/prod.ini
DiretorioEsquemas=$build/bin/Esquemas/
AtualizarArquivoServidores=0
ValidarEsquemaAntesEnvio=1
DiagnosticMode=0
INI
  # The loader finds libFiscopack.so.1 and libqvdcom.so.1 in the prefix through the program's own run path.
  if ! env -u LD_LIBRARY_PATH "$program" "$settings" "$sample" "$(value password)" >"$dir/run.out" 2>&1; then
    echo "failed: $program" >&2
    cat "$dir/run.out" >&2
    exit 1
  fi
  grep -qx '<cStat>100</cStat>' "$dir/run.out"
  kill -TERM "$pid"
  wait "$pid"
  pid=
done
echo ok
