# The two validators plug-in developers run before a release: pluginval at its strictest on both
# formats, and the VST3 format's own validator. They live beside the project, not in it; without
# that folder these tests report themselves skipped.

set(QUORVANE_VALIDATORS_DIR ${CMAKE_SOURCE_DIR}/../shared/tools/validators CACHE PATH "Folder holding pluginval and vst3-validator")

set(quorvane_validator_runs
    "pluginval.vst3|pluginval|Quorvane_VST3"
    "pluginval.lv2|pluginval|Quorvane_LV2"
    "vst3_validator.vst3|vst3-validator|Quorvane_VST3")

foreach(run ${quorvane_validator_runs})
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 name)
    list(GET run 1 tool)
    list(GET run 2 target)

    add_test(NAME validators.${name}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-validator.sh
            ${QUORVANE_VALIDATORS_DIR} ${tool} $<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>)
    set_tests_properties(validators.${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)

    # pluginval opens windows on an X server of its own while audio runs: alone, as the other
    # tests with windows.
    if(tool STREQUAL "pluginval")
        set_tests_properties(validators.${name} PROPERTIES RUN_SERIAL TRUE LABELS timing)
    endif()
endforeach()
