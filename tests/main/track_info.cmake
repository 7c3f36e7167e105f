# tests/main: the track information reader.
add_executable(track_info_test ${CMAKE_CURRENT_LIST_DIR}/track_info_test.cpp)
target_link_libraries(track_info_test PRIVATE vesnel_shell vesnel_test_support GTest::gtest_main)
vesnel_use_fixtures(track_info_test)
gtest_discover_tests(track_info_test)
