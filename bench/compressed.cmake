# Compressed-strip benchmark: an input generator, and (only where libtiff's
# development files are installed) the libtiff decoding baseline.
add_executable(make_noisy_tiff ${CMAKE_CURRENT_SOURCE_DIR}/compressed/make_noisy_tiff.cpp)
find_package(TIFF QUIET)
if(TIFF_FOUND)
  add_executable(libtiff_decode ${CMAKE_CURRENT_SOURCE_DIR}/compressed/libtiff_decode.cpp)
  target_link_libraries(libtiff_decode PRIVATE TIFF::TIFF)
endif()
