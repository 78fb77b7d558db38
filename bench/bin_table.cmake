# build/release/bench/bin_table_bench and bin_table_bench_soft
add_executable(bin_table_bench ${CMAKE_CURRENT_LIST_DIR}/bin_table_bench.cpp)
target_include_directories(bin_table_bench PRIVATE ${PROJECT_SOURCE_DIR}/common)
add_executable(bin_table_bench_soft ${CMAKE_CURRENT_LIST_DIR}/bin_table_bench.cpp)
target_include_directories(bin_table_bench_soft PRIVATE ${PROJECT_SOURCE_DIR}/common)
target_compile_definitions(bin_table_bench_soft PRIVATE QS_SOFT_EXTENDED)
