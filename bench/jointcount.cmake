add_executable(make_tiff ${CMAKE_CURRENT_SOURCE_DIR}/make_tiff.cpp)
