#!/usr/bin/env bash
# The test command's retry policy, on small ctest projects of its own: a test labelled `timing`
# that fails once and then passes passes the run; any other test that fails once fails it, as
# does a `timing` test that fails twice.
#   retry-policy.sh RUNNER   (RUNNER: scripts/run-ctest.sh, which scripts/test.sh runs)
set -euo pipefail
runner=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each case: its name, the exit status the run must have, and its tests as NAME:LABEL:KIND,
# KIND being "passes", "fails-once" or "fails".
cases=(
    "a timing test that fails once|0|window:timing:fails-once unit::passes"
    "a unit test that fails once|1|window:timing:passes unit::fails-once"
    "a timing test that fails twice|1|window:timing:fails unit::passes"
    "nothing failing|0|window:timing:passes unit::passes"
)

failures=0
n=0

for c in "${cases[@]}"; do
    IFS='|' read -r what expected tests <<<"$c"
    n=$((n + 1))
    project="$scratch/project-$n"
    mkdir -p "$project"

    {
        echo 'cmake_minimum_required(VERSION 3.22)'
        echo 'project(retries NONE)'
        echo 'enable_testing()'

        for t in $tests; do
            IFS=: read -r name label kind <<<"$t"
            marker="$project/$name.ran"

            case "$kind" in
                passes)     command='exit 0' ;;
                fails)      command='exit 1' ;;
                fails-once) command="if [ -e '$marker' ]; then exit 0; fi; touch '$marker'; exit 1" ;;
            esac

            echo "add_test(NAME $name COMMAND sh -c \"$command\")"

            if [ -n "$label" ]; then
                echo "set_tests_properties($name PROPERTIES LABELS $label)"
            fi
        done
    } >"$project/CMakeLists.txt"

    cmake -S "$project" -B "$project/build" >/dev/null

    status=0
    bash "$runner" "$project/build" >"$project/output" 2>&1 || status=$?

    if { [ "$expected" = 0 ] && [ "$status" != 0 ]; } || { [ "$expected" != 0 ] && [ "$status" = 0 ]; }; then
        echo "FAIL: $what: the run exited with $status" >&2
        cat "$project/output" >&2
        failures=$((failures + 1))
    else
        echo "ok: $what (exit $status)"
    fi
done

[ "$failures" = 0 ]
