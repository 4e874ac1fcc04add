#!/usr/bin/env bash
# Runs every test of a build tree, as scripts/test.sh does.
#   run-ctest.sh BUILD_DIR
# A test that drives a real window or host by its timing (ctest label `timing`) may lose a race
# with a busy machine: it gets one more try, and a fault that is really there fails both. Every
# other test runs once, so a fault that shows only now and then fails the run when it shows.
set -euo pipefail
build_dir=$1
run=(ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --parallel "$(nproc)")

status=0
"${run[@]}" --label-exclude timing || status=1
"${run[@]}" --label-regex timing --repeat until-pass:2 || status=1
exit "$status"
