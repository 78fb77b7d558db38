# Compressed-strip benchmark: the libtiff decoding baseline, built only where
# libtiff's development files are installed.
find_package(TIFF QUIET)
if(TIFF_FOUND)
  add_executable(libtiff_decode ${CMAKE_CURRENT_SOURCE_DIR}/compressed/libtiff_decode.cpp)
  target_link_libraries(libtiff_decode PRIVATE TIFF::TIFF)
endif()
