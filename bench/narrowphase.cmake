# Micro-benchmarks of the narrowphase pair tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(halvorn_narrowphase_bench ${CMAKE_CURRENT_LIST_DIR}/narrowphase_bench.cpp)
  target_link_libraries(halvorn_narrowphase_bench PRIVATE halvorn benchmark::benchmark
                        benchmark::benchmark_main halvorn_options)
endif()
