# tests/main: the cover loader.
add_executable(cover_loader_test ${CMAKE_CURRENT_LIST_DIR}/cover_loader_test.cpp)
target_link_libraries(cover_loader_test PRIVATE vesnel_shell GTest::gtest_main)
vesnel_use_fixtures(cover_loader_test)
gtest_discover_tests(cover_loader_test)
