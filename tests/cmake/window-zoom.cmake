# The app's window zoomed at 100, 150 and 200 % in both themes, its spectrum, the zoom kept across a
# restart and taken from the desktop at a first start, and a 1280x720 screen with the panel open;
# the LV2 plug-in's window in jalv.gtk3 the same way. Both drive the real programs on virtual displays.
add_test(NAME standalone.zoom
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/window-zoom-e2e.sh $<TARGET_FILE:Quorvane_Standalone>)
set_tests_properties(standalone.zoom PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS timing)

add_test(NAME jalv.zoom
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/jalv-zoom-e2e.sh
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<TARGET_FILE:quorvane_jack_player>)
set_tests_properties(jalv.zoom PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS timing)
