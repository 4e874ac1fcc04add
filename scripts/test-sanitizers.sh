#!/usr/bin/env bash
# Builds and runs the sanitizer trees with clang:
#  - build-asan: AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests, the editor in a
#    real window, the concurrency test, and a short run of every fuzzer (QUORVANE_FUZZ_SMOKE_SECONDS each, 60 by default);
#  - build-tsan: ThreadSanitizer over the concurrency test and the batch tests (the batch engine,
#    the renderer's batches, which run the renderer built in that tree, and the temporary-file list).
# Any sanitizer report fails the run. scripts/test.sh calls this after the ordinary tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
asan_dir="${QUORVANE_ASAN_BUILD_DIR:-$root/build-asan}"
tsan_dir="${QUORVANE_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="$(nproc)"

configure() {
    local dir="$1" sanitizer="$2"
    shift 2
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DQUORVANE_BUILD_BENCHMARKS=OFF -DQUORVANE_SANITIZE="$sanitizer" "$@" >/dev/null
}

stamp() { date +%s; }

start=$(stamp)
configure "$asan_dir" address ${QUORVANE_FUZZ_SMOKE_SECONDS:+-DQUORVANE_FUZZ_SMOKE_SECONDS=$QUORVANE_FUZZ_SMOKE_SECONDS}
cmake --build "$asan_dir" --parallel "$jobs" --target quorvane_asan_all
built=$(stamp)
# The unit tests in one process: a leak anywhere in the suite shows at its exit, and no test pays
# the sanitizer's start-up on its own. The tests that load the plug-in bundles into hosts, play
# through JACK or install the package drive built programs from outside and stay in the ordinary tree.
# The suites that fork children (to contain hostile input, or to limit an export) run in a
# process of their own: a child forked beside the threads other tests leave behind could
# deadlock on a lock one of them held. There, a thread that should not be running fails them.
forking_suites='ContainedXml.*:ContainedSpecialFiles.*:ExportFailure.*'
"$asan_dir/tests/quorvane_tests" --gtest_brief=1 --gtest_filter="-$forking_suites"
QUORVANE_FORKING_TESTS_ALONE=1 "$asan_dir/tests/quorvane_tests" --gtest_brief=1 --gtest_filter="$forking_suites"
ctest --test-dir "$asan_dir" --output-on-failure --no-tests=error --parallel "$jobs" -R '^(fuzz\.|concurrency\.|EditorDesktop$)'
asan_done=$(stamp)

configure "$tsan_dir" thread
cmake --build "$tsan_dir" --parallel "$jobs" --target quorvane_concurrency quorvane_batch_tests
tsan_built=$(stamp)
# Run directly: this tree builds nothing else, so its ctest would find the unit tests missing.
"$tsan_dir/tests/quorvane_concurrency"
"$tsan_dir/tests/quorvane_batch_tests" --gtest_brief=1 --gtest_filter='BatchExport.*:RendererBatch.*:PendingFiles.*'
tsan_done=$(stamp)

echo "sanitizer trees: asan build $((built - start)) s, asan tests $((asan_done - built)) s," \
     "tsan build $((tsan_built - asan_done)) s, tsan tests $((tsan_done - tsan_built)) s"
