# Editor behaviour that needs real windows (alerts, dialogs): run under a virtual X display.
find_program(QUORVANE_XVFB_RUN xvfb-run REQUIRED)

add_executable(quorvane_desktop_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/desktop/DesktopTestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/desktop/EditorDesktopTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/desktop/SuggestDesktopTests.cpp)
quorvane_use_shared_code(quorvane_desktop_tests)
target_include_directories(quorvane_desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(quorvane_desktop_tests PRIVATE GTest::gtest juce::juce_recommended_warning_flags)

add_test(NAME EditorDesktop
         COMMAND ${QUORVANE_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:quorvane_desktop_tests>)
set_tests_properties(EditorDesktop PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS timing)
