# Compressed-strip benchmark: the libtiff decoding baseline, built only where
# libtiff's development files are installed.
find_package(TIFF QUIET)
if(TIFF_FOUND)
  add_executable(libtiff_decode ${CMAKE_CURRENT_SOURCE_DIR}/compressed/libtiff_decode.cpp)
  target_link_libraries(libtiff_decode PRIVATE TIFF::TIFF)
endif()
# cmake --build --preset bench --target bench_parallel
if(TIFF_FOUND)
  add_custom_target(bench_parallel
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/parallel_bench.py ${PROJECT_BINARY_DIR}
    USES_TERMINAL
    VERBATIM)
  add_dependencies(bench_parallel jointcount stackcount make_noisy_tiff libtiff_decode)
endif()

# Tiled-file benchmark: the reader's every-page profile against libtiff on
# 8192 x 8192 uint16 files in Deflate and Zstd tiles (bench/compressed/tiles.py).
add_executable(read_series ${CMAKE_CURRENT_SOURCE_DIR}/compressed/read_series.cpp)
target_link_libraries(read_series PRIVATE tiffreader)
if(TIFF_FOUND)
  add_executable(libtiff_tiles ${CMAKE_CURRENT_SOURCE_DIR}/compressed/libtiff_tiles.cpp)
  target_link_libraries(libtiff_tiles PRIVATE TIFF::TIFF)
endif()
