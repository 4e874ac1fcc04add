# A plug-in host built on JUCE's own VST3 and LV2 hosting loads the built bundles as a DAW does.
# Hosting needs JUCE compiled with other switches, so this program has its own small copy of JUCE
# and deliberately does not link the plug-in's shared code: the plug-in reaches it only through
# the bundles. The expected audio comes from the repair chain written out literally.

juce_add_console_app(quorvane_host_tests PRODUCT_NAME "quorvane_host_tests")

target_sources(quorvane_host_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostTestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/PluginHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostedPluginTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostedEditorTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostedParameterTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostedStudioTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/HostedSuggestTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../host/ScreenCapture.cpp)

target_include_directories(quorvane_host_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../host
    ${CMAKE_CURRENT_LIST_DIR}/../support
    ${CMAKE_SOURCE_DIR}/source)

target_compile_definitions(quorvane_host_tests PRIVATE
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)

# The yardstick chain must round exactly as the plug-in does.
target_compile_options(quorvane_host_tests PRIVATE -ffp-contract=off -fno-fast-math)

target_link_libraries(quorvane_host_tests PRIVATE
    juce::juce_audio_processors
    juce::juce_gui_extra
    juce::juce_recommended_config_flags
    GTest::gtest
    X11)

# The bundles must be built before the host can load them.
add_dependencies(quorvane_host_tests Quorvane_VST3 Quorvane_LV2)

set(QUORVANE_HOST_TEST_ENV
    "QUORVANE_VST3_BUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    "QUORVANE_LV2_BUNDLE=$<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    "QUORVANE_LOGO=${CMAKE_SOURCE_DIR}/Assets/logo.png")

add_test(NAME host.plugins
    COMMAND quorvane_host_tests --gtest_filter=Formats/HostedPlugin.*:Formats/HostedParameters.*:Formats/HostedStudio.*:HostedVst3.*)
set_tests_properties(host.plugins PROPERTIES ENVIRONMENT "${QUORVANE_HOST_TEST_ENV};DISPLAY=" TIMEOUT 300 LABELS timing)

# The editors need windows: a throwaway X server.
add_test(NAME host.editors
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:quorvane_host_tests> --gtest_filter=Formats/HostedEditor.*:Formats/HostedEditorGestures.*:Formats/HostedSuggest.*)
# Windows and a second thread make the timing matter: run alone, not beside other tests.
set_tests_properties(host.editors PROPERTIES ENVIRONMENT "${QUORVANE_HOST_TEST_ENV}" TIMEOUT 300 RUN_SERIAL TRUE LABELS timing)

# Ardour 7 headless, through its Lua session tool: the controls and presets it shows, and its
# exports checked against the processor with the same amounts set through its state.
add_executable(quorvane_state_render_check ${CMAKE_CURRENT_LIST_DIR}/../tools/StateRenderCheck.cpp)
quorvane_use_shared_code(quorvane_state_render_check)
add_executable(quorvane_host_render_compare ${CMAKE_CURRENT_LIST_DIR}/../tools/HostRenderCompare.cpp)
quorvane_use_shared_code(quorvane_host_render_compare)

add_test(NAME ardour.plugins_in_a_session
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/ardour-session.sh
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<TARGET_FILE:quorvane_state_render_check>)
set_tests_properties(ardour.plugins_in_a_session PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE LABELS timing)

# Ardour 7 headless playing a file from a region through the Studio engine: the latency
# compensated, and the export equal to the renderer's output for the same file and amounts.
add_test(NAME ardour.studio_render_equals_the_renderer
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/ardour-studio-render.sh
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<GENEX_EVAL:$<TARGET_PROPERTY:Quorvane_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>
        $<TARGET_FILE:quorvane-render>
        $<TARGET_FILE:quorvane_host_render_compare>)
set_tests_properties(ardour.studio_render_equals_the_renderer PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE LABELS timing)
