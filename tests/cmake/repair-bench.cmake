# The repair benchmark's metrics, on generated signals: they measure what they claim and cannot be
# had by adding noise or changing the gain.
find_program(QUORVANE_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUORVANE_DEBIAN_PYTHON)
    set(QUORVANE_DEBIAN_PYTHON /usr/bin/python3)
endif()

add_test(NAME repair_bench.metrics
    COMMAND ${QUORVANE_DEBIAN_PYTHON} -m unittest discover -s ${CMAKE_SOURCE_DIR}/bench/repair -p "test_*.py")
set_tests_properties(repair_bench.metrics PROPERTIES TIMEOUT 120)

# The whole benchmark on a few seconds of material: every figure computed and sane (finite, the
# untouched and limit rows where they must be), not whether any target is met.
if(TARGET quorvane-render)
    add_test(NAME repair_bench.smoke
        COMMAND ${QUORVANE_DEBIAN_PYTHON} ${CMAKE_SOURCE_DIR}/bench/repair/run.py
            --set smoke --check --jobs 2
            --render $<TARGET_FILE:quorvane-render>
            --cache ${CMAKE_BINARY_DIR}/repair-bench-smoke
            --out ${CMAKE_BINARY_DIR}/repair-bench-smoke/results)
    set_tests_properties(repair_bench.smoke PROPERTIES TIMEOUT 300)
endif()
