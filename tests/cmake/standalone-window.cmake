# The app's window in both themes, driven by clicks on a virtual display: what is loaded, the
# listening switches, the export with its choices, progress, Cancel and proposed name, the
# batch export of several files, presets saved and chosen, and loop playback round a range.
add_test(NAME standalone.window
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/standalone-window-e2e.sh
        $<TARGET_FILE:Quorvane_Standalone>
        $<TARGET_FILE:quorvane_chain_check>
        $<TARGET_FILE:quorvane_editor_snapshot>
        $<TARGET_FILE:quorvane-render>)
set_tests_properties(standalone.window PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE LABELS timing)
