# fidaudit: the fit and the marker reader as units, the program as a user
# meets it.
add_executable(fidaudit_unit_tests
  unit/fidaudit_fit_test.cpp
  unit/fidaudit_marker_file_test.cpp)
target_link_libraries(fidaudit_unit_tests PRIVATE fit GTest::gtest_main)
gtest_discover_tests(fidaudit_unit_tests DISCOVERY_TIMEOUT 60)

add_cli_cases(fidaudit_cli fidaudit_cases.py fidaudit=fidaudit)
