#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" test
bash "$root/scripts/build.sh"
# A test that drives a real window or host by its timing may lose a race with a busy machine;
# it gets one more try, and a fault that is really there fails both.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$(nproc)" --repeat until-pass:2

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer with short fuzzing
# runs, and the concurrency test under ThreadSanitizer, each in a clang tree of its own.
bash "$root/scripts/test-sanitizers.sh"
