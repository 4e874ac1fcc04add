# The renderer's tests run the built program itself.
if(TARGET quorvane-render)
    target_compile_definitions(quorvane_tests PRIVATE QUORVANE_RENDER_PATH="$<TARGET_FILE:quorvane-render>")
    add_dependencies(quorvane_tests quorvane-render)
endif()
