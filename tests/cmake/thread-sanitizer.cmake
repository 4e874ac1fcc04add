# The batch engine, the renderer's batches and the list of temporary files its signal handler
# reads, under ThreadSanitizer: workers side by side, a handler's reads beside the writers, and
# the renderer itself, which these tests run, built in the same tree. Only the thread-sanitizer
# tree builds it; scripts/test-sanitizers.sh runs it.
if(QUORVANE_SANITIZE STREQUAL "thread")
    add_executable(quorvane_batch_tests
        ${CMAKE_CURRENT_LIST_DIR}/../TestMain.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../unit/BatchExportTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../unit/RendererBatchTests.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../unit/ExportTests.cpp
        ${CMAKE_SOURCE_DIR}/renderer/Batch.cpp
        ${CMAKE_SOURCE_DIR}/renderer/CommandLine.cpp)
    quorvane_use_shared_code(quorvane_batch_tests)
    target_include_directories(quorvane_batch_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support ${CMAKE_SOURCE_DIR}/renderer)
    target_compile_definitions(quorvane_batch_tests PRIVATE QUORVANE_RENDER_PATH="$<TARGET_FILE:quorvane-render>")
    target_link_libraries(quorvane_batch_tests PRIVATE GTest::gtest juce::juce_recommended_warning_flags)
    add_dependencies(quorvane_batch_tests quorvane-render)
endif()
