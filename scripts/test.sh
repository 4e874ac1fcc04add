#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QUORVANE_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" test
bash "$root/scripts/build.sh"
# Only a test that drives a real window or host by its timing gets a second try (see run-ctest.sh).
bash "$root/scripts/run-ctest.sh" "$build_dir"

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer with short fuzzing
# runs, and the concurrency test under ThreadSanitizer, each in a clang tree of its own.
bash "$root/scripts/test-sanitizers.sh"
