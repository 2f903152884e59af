#!/usr/bin/env bash
# Builds the libFuzzer targets of bench/fuzz and runs each for a fixed time, starting from its seed corpus in
# bench/fuzz/corpus (copied, so the repository's seeds stay as they are). Not run by CI.
# Needs clang and its runtime (Debian packages clang and libclang-rt-14-dev); scripts/install-deps.sh does
# not install them because CI never builds these targets: apt-get install clang libclang-rt-14-dev.
# Usage: bench/fuzz.sh [seconds per target, default 60] [target name...]
# Findings (crash, leak, time-out, out-of-memory inputs) land in <build>/fuzz-artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${QVD_FUZZ_BUILD:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQVD_BUILD_TESTS=OFF -DQVD_BUILD_BENCH=OFF -DQVD_BUILD_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in bench/fuzz/*Fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" -j3 --target "${targets[@]}"
mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  cp -n bench/fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target: ${seconds}s"
  # A single input may take 10 s and 2 GB at most; the decompression limit is 256 MB.
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target-" "$corpus" 2>&1 |
    grep -E "^(#[0-9]+.*(DONE|pulse)|stat::|==[0-9]+==ERROR|SUMMARY|Done|INFO: Seed|artifact)" || true
done
