add_library(fidaudit_fuzz_core STATIC ${PROJECT_SOURCE_DIR}/fidaudit/fit.cpp ${PROJECT_SOURCE_DIR}/fidaudit/marker_file.cpp)
target_compile_options(fidaudit_fuzz_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_include_directories(fidaudit_fuzz_core PUBLIC ${PROJECT_SOURCE_DIR}/fidaudit ${PROJECT_SOURCE_DIR}/common)

add_executable(marker_file_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/marker_file_fuzz.cpp)
target_compile_options(marker_file_fuzz PRIVATE ${FUZZ_SANITIZERS})
target_link_options(marker_file_fuzz PRIVATE ${FUZZ_SANITIZERS})
target_link_libraries(marker_file_fuzz PRIVATE fidaudit_fuzz_core)
