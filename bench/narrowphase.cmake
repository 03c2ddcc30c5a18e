# Micro-benchmarks of the narrowphase pair tests.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(halvorn_narrowphase_bench ${CMAKE_CURRENT_LIST_DIR}/narrowphase_bench.cpp)
  target_link_libraries(halvorn_narrowphase_bench PRIVATE halvorn benchmark::benchmark
                        benchmark::benchmark_main halvorn_options)
endif()

# The convex pair test on the pair poses of a settling hull heap (needs the standard scenes).
if(benchmark_FOUND)
  add_executable(halvorn_hull_pair_bench ${CMAKE_CURRENT_LIST_DIR}/hull_pair_bench.cpp)
  target_link_libraries(halvorn_hull_pair_bench PRIVATE halvorn_bench_scenes benchmark::benchmark
                        benchmark::benchmark_main halvorn_options)
endif()
