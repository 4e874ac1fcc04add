# The standalone app end to end, driven through its own window on a virtual display and heard
# through a private JACK server; needs the renderer for the export check.

add_executable(quorvane_editor_snapshot ${CMAKE_CURRENT_LIST_DIR}/../tools/EditorSnapshot.cpp)
quorvane_use_shared_code(quorvane_editor_snapshot)

if(TARGET quorvane-render)
    add_test(NAME standalone.end_to_end
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/standalone-e2e.sh
            $<TARGET_FILE:Quorvane_Standalone>
            $<TARGET_FILE:quorvane_chain_check>
            $<TARGET_FILE:quorvane-render>
            $<TARGET_FILE:quorvane_editor_snapshot>)
    set_tests_properties(standalone.end_to_end PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE LABELS timing)
endif()
