# The three threads at once. Cheap enough for every tree; scripts/test-sanitizers.sh also builds it
# alone in a thread-sanitizer tree.
add_executable(quorvane_concurrency ${CMAKE_CURRENT_LIST_DIR}/../concurrency/ConcurrencyStress.cpp)
quorvane_use_shared_code(quorvane_concurrency)
target_include_directories(quorvane_concurrency PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(quorvane_concurrency PRIVATE GTest::gtest juce::juce_recommended_warning_flags)

add_test(NAME concurrency.stress COMMAND quorvane_concurrency)
set_tests_properties(concurrency.stress PROPERTIES TIMEOUT 900)
