# Deterministic noisy grey images for the benchmarks.
add_executable(make_noisy_tiff ${CMAKE_CURRENT_SOURCE_DIR}/make_noisy_tiff.cpp)
# Counting alone, as JointHistogram does it against a plain loop.
add_executable(histogram_count ${CMAKE_CURRENT_SOURCE_DIR}/histogram_count.cpp)
target_link_libraries(histogram_count PRIVATE tiffreader histogram)
# Reading two files and writing a raster: the reference for jointcount.
add_executable(read_and_write ${CMAKE_CURRENT_SOURCE_DIR}/read_and_write.cpp)
target_link_libraries(read_and_write PRIVATE textraster)
