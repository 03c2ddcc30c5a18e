# Micro-benchmark of the broadphase: insertion of a pile and the per-sub-step update.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(broadphase_bench ${CMAKE_CURRENT_LIST_DIR}/broadphase_bench.cpp)
  target_link_libraries(broadphase_bench PRIVATE halvorn benchmark::benchmark halvorn_options)
endif()
