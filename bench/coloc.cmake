# Where coloc's time goes, stage by stage (bench/coloc/run.sh).
add_executable(coloc_stages ${CMAKE_CURRENT_SOURCE_DIR}/coloc/stages.cpp)
target_link_libraries(coloc_stages PRIVATE qscoloc tiffreader)
