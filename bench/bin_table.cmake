# build/bench/bench/bin_table_bench and bin_table_bench_soft: the binning
# rule and the real-value bins, built with each extended format.
set(real_bins ${PROJECT_SOURCE_DIR}/lib/histogram/real_bins.cpp)
add_executable(bin_table_bench ${CMAKE_CURRENT_LIST_DIR}/bin_table_bench.cpp ${real_bins})
add_executable(bin_table_bench_soft ${CMAKE_CURRENT_LIST_DIR}/bin_table_bench.cpp ${real_bins})
target_compile_definitions(bin_table_bench_soft PRIVATE QS_SOFT_EXTENDED)
foreach(bench bin_table_bench bin_table_bench_soft)
  target_include_directories(${bench} PRIVATE ${PROJECT_SOURCE_DIR}/lib/histogram)
  target_link_libraries(${bench} PRIVATE qsbase)
endforeach()
