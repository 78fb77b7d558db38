# rasterpng through pytest, pictures read back with PIL: Debian's python3
# has both (python3-pytest, python3-pil).
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest, PIL" RESULT_VARIABLE debian_python_missing
  OUTPUT_QUIET ERROR_QUIET)
if(debian_python_missing)
  message(FATAL_ERROR "the rasterpng tests need ${Python3_EXECUTABLE} with pytest and PIL: apt-get install python3-pytest python3-pil")
endif()
add_test(NAME rasterpng_pytest
  COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/rasterpng/test_rasterpng.py)
set_tests_properties(rasterpng_pytest PROPERTIES ENVIRONMENT "RASTERPNG=$<TARGET_FILE:rasterpng>")

# Output files written safely: what may be replaced, the two-phase write of a
# picture, and the temporary file's removal at exit and on fatal signals.
if(TARGET plot)
  add_executable(output_file_unit_tests unit/output_file_test.cpp)
  target_link_libraries(output_file_unit_tests PRIVATE plot GTest::gtest_main)
  gtest_discover_tests(output_file_unit_tests DISCOVERY_TIMEOUT 60)
endif()
