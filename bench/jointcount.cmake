# Deterministic noisy grey images for the benchmarks.
add_executable(make_noisy_tiff ${CMAKE_CURRENT_SOURCE_DIR}/make_noisy_tiff.cpp)
