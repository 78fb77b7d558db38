add_executable(slices_driver tools/slices_main.cpp)
target_link_libraries(slices_driver PRIVATE slices)

add_cli_cases(slices_cli slices_cases.py slices=slices_driver)
add_cli_cases(stackcount_cli stackcount_cases.py stackcount=stackcount jointcount=jointcount)
add_test(NAME stackcount_terminal
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/stackcount_terminal.py ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:stackcount>)
