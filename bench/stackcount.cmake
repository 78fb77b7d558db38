# cmake --build --preset bench --target bench_stackcount
add_custom_target(bench_stackcount
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/stackcount_bench.py $<TARGET_FILE:stackcount>
  USES_TERMINAL
  VERBATIM)
add_dependencies(bench_stackcount stackcount)
