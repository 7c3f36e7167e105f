# tests/main: the session file.
add_executable(session_test ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp)
target_link_libraries(session_test PRIVATE vesnel_shell vesnel_test_support GTest::gtest_main)
gtest_discover_tests(session_test)
