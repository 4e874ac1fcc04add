# The two validators plug-in developers run before a release: pluginval at its strictest on both
# formats, and the VST3 format's own validator. They live beside the project, not in it; without
# that folder these tests report themselves skipped.

set(QUORVANE_VALIDATORS_DIR ${CMAKE_SOURCE_DIR}/../shared/tools/validators CACHE PATH "Folder holding pluginval and vst3-validator")

# Each run also with the Studio engine chosen from the start (QUORVANE_ENGINE=studio makes new
# instances start with it), so that its latency, hops and fades go through the same checks.
set(quorvane_validator_runs
    "pluginval.vst3|pluginval|Quorvane_VST3|classic"
    "pluginval.lv2|pluginval|Quorvane_LV2|classic"
    "vst3_validator.vst3|vst3-validator|Quorvane_VST3|classic"
    "pluginval.vst3.studio|pluginval|Quorvane_VST3|studio"
    "pluginval.lv2.studio|pluginval|Quorvane_LV2|studio"
    "vst3_validator.vst3.studio|vst3-validator|Quorvane_VST3|studio")

foreach(run ${quorvane_validator_runs})
    string(REPLACE "|" ";" run "${run}")
    list(GET run 0 name)
    list(GET run 1 tool)
    list(GET run 2 target)
    list(GET run 3 engine)

    add_test(NAME validators.${name}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-validator.sh
            ${QUORVANE_VALIDATORS_DIR} ${tool} $<GENEX_EVAL:$<TARGET_PROPERTY:${target},JUCE_PLUGIN_ARTEFACT_FILE>>)
    set_tests_properties(validators.${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
                         ENVIRONMENT "QUORVANE_ENGINE=${engine}")

    # pluginval opens windows on an X server of its own while audio runs: alone, as the other
    # tests with windows.
    if(tool STREQUAL "pluginval")
        set_tests_properties(validators.${name} PROPERTIES RUN_SERIAL TRUE LABELS timing)
    endif()
endforeach()
