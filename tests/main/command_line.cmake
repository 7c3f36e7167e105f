# tests/main: command line, headless flag and session file path.
add_executable(command_line_test ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp)
target_link_libraries(command_line_test PRIVATE vesnel_shell GTest::gtest_main)
gtest_discover_tests(command_line_test)
