add_executable(seedmap_bench ${CMAKE_CURRENT_LIST_DIR}/seedmap_bench.cpp)
target_link_libraries(seedmap_bench PRIVATE seeds textraster)
