# Real JACK clients: jalv hosting the LV2 plug-in, fed by a small player and recorded with
# jack_capture; a helper explains such recordings block by block against the repair chain.

pkg_check_modules(QUORVANE_JACK REQUIRED IMPORTED_TARGET jack)

add_executable(quorvane_jack_player ${CMAKE_CURRENT_LIST_DIR}/../tools/JackFilePlayer.cpp)
target_link_libraries(quorvane_jack_player PRIVATE PkgConfig::QUORVANE_JACK)

add_executable(quorvane_chain_check ${CMAKE_CURRENT_LIST_DIR}/../tools/ChainCheck.cpp)
quorvane_use_shared_code(quorvane_chain_check)
target_include_directories(quorvane_chain_check PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)

add_test(NAME jalv.lv2_through_jack
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/jalv-passthrough.sh
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<TARGET_FILE:quorvane_chain_check>
        $<TARGET_FILE:quorvane_jack_player>)
set_tests_properties(jalv.lv2_through_jack PROPERTIES TIMEOUT 120 LABELS timing)
