# Inputs that once crashed or broke a fuzzer, replayed by the unit tests (and used as fuzzing seeds).
# The renderer's command-line reader is compiled in too, for the inputs of its fuzzer.
target_compile_definitions(quorvane_tests PRIVATE
    QUORVANE_REGRESSIONS_DIR="${CMAKE_CURRENT_LIST_DIR}/../regressions")
target_sources(quorvane_tests PRIVATE ${CMAKE_SOURCE_DIR}/renderer/CommandLine.cpp)
target_include_directories(quorvane_tests PRIVATE ${CMAKE_SOURCE_DIR}/renderer)
