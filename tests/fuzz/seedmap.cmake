add_library(seedmap_fuzz_core STATIC ${PROJECT_SOURCE_DIR}/seedmap/point_file.cpp ${PROJECT_SOURCE_DIR}/seedmap/nearest_seed.cpp)
target_compile_options(seedmap_fuzz_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_include_directories(seedmap_fuzz_core PUBLIC ${PROJECT_SOURCE_DIR}/seedmap ${PROJECT_SOURCE_DIR}/common)

add_executable(seedmap_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/seedmap_fuzz.cpp)
target_compile_options(seedmap_fuzz PRIVATE ${FUZZ_SANITIZERS})
target_link_options(seedmap_fuzz PRIVATE ${FUZZ_SANITIZERS})
target_link_libraries(seedmap_fuzz PRIVATE seedmap_fuzz_core)
target_include_directories(seedmap_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
