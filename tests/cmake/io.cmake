# Files the playback and export tests read that JUCE cannot write itself.
target_compile_definitions(quorvane_tests PRIVATE
    QUORVANE_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
