# The renderer's tests run the built program itself.
if(TARGET quorvane-render)
    target_compile_definitions(quorvane_tests PRIVATE QUORVANE_RENDER_PATH="$<TARGET_FILE:quorvane-render>")
    add_dependencies(quorvane_tests quorvane-render)
endif()

# The renderer's batch, built from its command line, is driven through the engine's own API.
target_sources(quorvane_tests PRIVATE ${CMAKE_SOURCE_DIR}/renderer/Batch.cpp)
