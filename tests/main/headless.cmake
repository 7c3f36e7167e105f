# tests/main: the headless run's report, and end-to-end runs of the real binary.
add_executable(headless_test ${CMAKE_CURRENT_LIST_DIR}/headless_test.cpp)
target_link_libraries(headless_test PRIVATE vesnel_shell GTest::gtest_main)
gtest_discover_tests(headless_test)

add_executable(headless_e2e_test ${CMAKE_CURRENT_LIST_DIR}/headless_e2e_test.cpp)
target_link_libraries(headless_e2e_test PRIVATE vesnel_child_process GTest::gtest_main vesnel_fixtures)
target_compile_definitions(headless_e2e_test PRIVATE
  VESNEL_BINARY="$<TARGET_FILE:vesnel>"
  VESNEL_PULSE_HELPER="${PROJECT_SOURCE_DIR}/tests/services/pulse")
add_dependencies(headless_e2e_test vesnel)
# They change the shared server (default sink, kills), so never beside other server users.
gtest_discover_tests(headless_e2e_test PROPERTIES RESOURCE_LOCK pulse DISCOVERY_TIMEOUT 30)
