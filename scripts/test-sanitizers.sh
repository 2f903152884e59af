#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (or with ThreadSanitizer) and runs
# the suite there. Not run by CI or scripts/test.sh: the sanitized suite takes several times as long.
# Usage: scripts/test-sanitizers.sh [address|thread] [ctest arguments...]
#   address (the default): build-asan, -fsanitize=address,undefined; any report fails the test that made it.
#   thread: build-tsan, -fsanitize=thread; pass -R to run the tests that share objects between threads.
# QVD_SANITIZE_BUILD names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address}
shift || true
case $kind in
  address) sanitizers="address;undefined" build=${QVD_SANITIZE_BUILD:-build-asan} ;;
  thread) sanitizers="thread" build=${QVD_SANITIZE_BUILD:-build-tsan} ;;
  *) echo "usage: $0 [address|thread] [ctest arguments...]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVD_SANITIZE="$sanitizers" -DQVD_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
jobs=${QVD_SANITIZE_JOBS:-$(nproc)}
cmake --build "$build" -j"$jobs"

# Every report fails its test: halt at the first, exit non-zero, with the stack. (Leak stacks keep the
# frame-pointer unwinder: the exact one makes every TLS handshake take a minute.)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp
# GLib hands its slices from thread to thread through caches guarded by its own futex locks, which the
# sanitizers cannot see: with the system allocator underneath they see every hand-over (two threads that lay
# out reports at once, such as a report and its font helper, would otherwise show races inside GLib).
export G_SLICE=always-malloc
ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@"
