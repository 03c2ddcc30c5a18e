# Micro-benchmarks of the hot paths (Google Benchmark). Measurements, not tests: not in CTest.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(halvorn_micro_benchmarks ${CMAKE_CURRENT_LIST_DIR}/micro_benchmarks.cpp)
  target_link_libraries(halvorn_micro_benchmarks
    PRIVATE halvorn_bench_scenes benchmark::benchmark halvorn_options)
else()
  message(STATUS "Google Benchmark not found: halvorn_micro_benchmarks is not built")
endif()
