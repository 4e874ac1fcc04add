# Short fuzzing runs in the address-sanitizer tree: each fuzzer starts from the project's own seeds
# plus the inputs that once broke it, and fails the test on any crash, hang, leak or broken check.
if(QUORVANE_SANITIZE STREQUAL "address")
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../fuzz ${CMAKE_BINARY_DIR}/fuzz)

    set(QUORVANE_FUZZ_SMOKE_SECONDS 60 CACHE STRING "Seconds each fuzzer runs in the test suite")
    # A fixed seed makes the short runs repeat the same mutations, so the suite passes or fails the
    # same way each time; the long runs that explore are started by hand (see the README).
    set(QUORVANE_FUZZ_SEED 1 CACHE STRING "Random seed of the fuzzers' short runs in the test suite")
    set(seeds ${CMAKE_BINARY_DIR}/fuzz-seeds)

    add_test(NAME fuzz.seeds COMMAND quorvane_fuzz_seeds ${seeds})
    set_tests_properties(fuzz.seeds PROPERTIES FIXTURES_SETUP fuzz_seeds TIMEOUT 300)

    foreach(fuzzer ${QUORVANE_FUZZERS})
        string(REPLACE "quorvane_fuzz_" "" kind ${fuzzer})
        set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${kind})
        set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/${kind})
        file(MAKE_DIRECTORY ${corpus} ${artifacts})

        set(inputs ${corpus} ${seeds}/${kind})
        if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/regressions/${kind})
            list(APPEND inputs ${CMAKE_SOURCE_DIR}/tests/regressions/${kind})
        endif()

        add_test(NAME fuzz.smoke.${kind}
                 COMMAND ${fuzzer} -seed=${QUORVANE_FUZZ_SEED} -max_total_time=${QUORVANE_FUZZ_SMOKE_SECONDS} -timeout=10 -rss_limit_mb=2048
                         -print_final_stats=1 -artifact_prefix=${artifacts}/ ${inputs})
        set_tests_properties(fuzz.smoke.${kind} PROPERTIES
            FIXTURES_REQUIRED fuzz_seeds
            TIMEOUT 600)
    endforeach()

    # What the address-sanitizer tree builds: everything its tests run, none of the plug-in formats.
    add_custom_target(quorvane_asan_all)
    add_dependencies(quorvane_asan_all quorvane_tests quorvane_desktop_tests quorvane-render quorvane_concurrency
                     quorvane_fuzz_seeds ${QUORVANE_FUZZERS})
endif()
