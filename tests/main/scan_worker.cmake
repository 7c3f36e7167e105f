# tests/main: the scan worker.
add_executable(scan_worker_test ${CMAKE_CURRENT_LIST_DIR}/scan_worker_test.cpp)
target_link_libraries(scan_worker_test PRIVATE vesnel_shell vesnel_test_support GTest::gtest_main)
vesnel_use_fixtures(scan_worker_test)
gtest_discover_tests(scan_worker_test)
