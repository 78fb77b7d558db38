# fidaudit: marker file reading against a plain sscanf loop, and the search.
add_executable(fidaudit_bench ${CMAKE_CURRENT_SOURCE_DIR}/fidaudit_bench.cpp)
target_link_libraries(fidaudit_bench PRIVATE fit)
target_include_directories(fidaudit_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
