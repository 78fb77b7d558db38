add_executable(slicelist tools/slicelist_main.cpp)
target_link_libraries(slicelist PRIVATE slices)

add_cli_cases(slicelist_cli slicelist_cases.py slicelist=slicelist)
add_cli_cases(stackcount_cli stackcount_cases.py stackcount=stackcount jointcount=jointcount)
