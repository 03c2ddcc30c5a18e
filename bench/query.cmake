# Micro-benchmark of the world queries against a scan of every primitive.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(query_bench ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp)
  target_link_libraries(query_bench PRIVATE halvorn benchmark::benchmark halvorn_options)
endif()
