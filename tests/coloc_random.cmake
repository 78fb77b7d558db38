# Costes' significance test against its plain twin.
add_executable(coloc_random_unit_tests unit/coloc_randomize_test.cpp)
target_link_libraries(coloc_random_unit_tests PRIVATE qscoloc GTest::gtest_main)
gtest_discover_tests(coloc_random_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
# Again with a batch of rounds of one byte: each region whose rounds are
# shared among tasks runs in a batch of its own.
add_library(qscoloc_batch1 STATIC ${PROJECT_SOURCE_DIR}/lib/coloc/randomize.cpp)
target_include_directories(qscoloc_batch1 PUBLIC ${PROJECT_SOURCE_DIR}/lib/coloc)
target_compile_definitions(qscoloc_batch1 PRIVATE QS_ROUND_BATCH_BYTES=1)
target_link_libraries(qscoloc_batch1 PUBLIC qsbase)
add_executable(coloc_random_unit_tests_batch1 unit/coloc_randomize_test.cpp)
target_link_libraries(coloc_random_unit_tests_batch1 PRIVATE qscoloc_batch1 GTest::gtest_main)
gtest_discover_tests(coloc_random_unit_tests_batch1 TEST_SUFFIX .batch1 DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
add_cli_cases(coloc_random_cli coloc_random_cases.py coloc=coloc)
if(NOT TARGET colocplot)
  set_tests_properties(coloc_random_cli PROPERTIES ENVIRONMENT "QS_COLOC_PLOT=0")
endif()
if(TARGET colocplot)
  # --plot where files and runs go wrong: what is refused, what is left behind.
  add_test(NAME coloc_plot_pytest
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/coloc_plot/test_coloc_plot.py)
  set_tests_properties(coloc_plot_pytest PROPERTIES
    ENVIRONMENT "COLOC=$<TARGET_FILE:coloc>;TIFFGEN=${CMAKE_CURRENT_SOURCE_DIR}/tools;QS_SANITIZE=${QS_SANITIZE}")
  # The drawing's pure pieces and the report's page.
  add_executable(plot_unit_tests unit/plot_test.cpp)
  target_link_libraries(plot_unit_tests PRIVATE colocplot GTest::gtest_main)
  gtest_discover_tests(plot_unit_tests DISCOVERY_TIMEOUT 60)
  # The pictures' content and the report, loaded in headless Chromium
  # (Debian's chromium; its cases are skipped without it).
  find_program(CHROMIUM_EXECUTABLE chromium)
  add_test(NAME coloc_pictures_pytest
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/coloc_plot/test_coloc_pictures.py)
  set_tests_properties(coloc_pictures_pytest PROPERTIES
    ENVIRONMENT "COLOC=$<TARGET_FILE:coloc>;TIFFGEN=${CMAKE_CURRENT_SOURCE_DIR}/tools;CHROMIUM=${CHROMIUM_EXECUTABLE}"
    TIMEOUT 600)
endif()
