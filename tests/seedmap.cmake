add_cli_cases(seedmap_cli seedmap_cases.py seedmap=seedmap)
add_cli_cases(extended_seedmap_cli extended_seedmap_cases.py seedmap=seedmap)

add_executable(seedmap_unit_tests
  unit/nearest_seed_test.cpp
  unit/seed_kernels_test.cpp
  unit/point_file_test.cpp)
target_link_libraries(seedmap_unit_tests PRIVATE seeds GTest::gtest_main)
gtest_discover_tests(seedmap_unit_tests DISCOVERY_TIMEOUT 60)
