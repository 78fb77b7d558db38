# cmake --build --preset release --target bench_stackcount
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_target(bench_stackcount
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/stackcount_bench.py $<TARGET_FILE:stackcount>
  USES_TERMINAL
  VERBATIM)
add_dependencies(bench_stackcount stackcount)
