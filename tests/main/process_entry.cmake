# tests/main: the real executable's exit status, standard error line and failure box.
add_executable(process_entry_test ${CMAKE_CURRENT_LIST_DIR}/process_entry_test.cpp)
target_link_libraries(process_entry_test PRIVATE vesnel_child_process vesnel_test_support GTest::gtest_main)
target_compile_definitions(process_entry_test PRIVATE VESNEL_BINARY="$<TARGET_FILE:vesnel>")
add_dependencies(process_entry_test vesnel)
gtest_discover_tests(process_entry_test)
