add_executable(slices_driver tools/slices_main.cpp)
target_link_libraries(slices_driver PRIVATE slices)

add_cli_cases(slices_cli slices_cases.py slices=slices_driver)
add_cli_cases(stackcount_cli stackcount_cases.py stackcount=stackcount jointcount=jointcount)
