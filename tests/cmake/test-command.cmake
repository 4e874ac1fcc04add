# The test command's own policy: only the tests labelled `timing` get a second try.
add_test(NAME test_command.retries_only_timing_tests
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/retry-policy.sh ${CMAKE_SOURCE_DIR}/scripts/run-ctest.sh)
set_tests_properties(test_command.retries_only_timing_tests PROPERTIES TIMEOUT 120)
