# coloc: its messages, and its measures against the definitions.
add_cli_cases(coloc_cli coloc_cases.py coloc=coloc)
add_cli_cases(coloc_batch_cli coloc_batch_cases.py coloc=coloc)
# Whether this build draws pictures and reports (libpng and Cairo).
if(TARGET colocplot)
  set_tests_properties(coloc_batch_cli PROPERTIES ENVIRONMENT "QS_PICTURES=1")
else()
  set_tests_properties(coloc_batch_cli PROPERTIES ENVIRONMENT "QS_PICTURES=0")
endif()
add_test(NAME coloc_reference
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/coloc_reference_cases.py $<TARGET_FILE:coloc>
          ${EMULATOR_ARGS})

# coloc on files written by tifffile, libtiff's tools and the suite's writer:
# channels, Z planes, time points and labels of every kind (Deflate, Zstd,
# OME-XML and PNG among them: only where the build reads them all).
if(QS_LIBDEFLATE AND QS_LIBZSTD AND (TARGET pugixml::pugixml OR TARGET pugixml) AND TARGET rasterpicture)
  add_test(NAME coloc_files
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/coloc_files_cases.py $<TARGET_FILE:coloc>
            ${EMULATOR_ARGS})
endif()

add_executable(coloc_unit_tests unit/joint_distribution_test.cpp unit/coloc_run_test.cpp unit/channel_threshold_test.cpp unit/manifest_test.cpp)
target_link_libraries(coloc_unit_tests PRIVATE colocinput GTest::gtest_main)
gtest_discover_tests(coloc_unit_tests DISCOVERY_TIMEOUT 60)
# coloc --batch: the single runs' bytes on one thread, two and every one
# (CPUs chosen by taskset, so on this machine's own builds).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME coloc_batch_threads
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/coloc_batch_threads.py $<TARGET_FILE:coloc>)
endif()
add_test(NAME coloc_batch_terminal
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/coloc_batch_terminal.py ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:coloc>)
