# The standard scenes and the geometric penetration measure, shared by the runner and the
# micro-benchmarks.
add_library(halvorn_bench_scenes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bench_scenes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/penetration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terrain_scene.cpp)
target_include_directories(halvorn_bench_scenes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(halvorn_bench_scenes PUBLIC halvorn halvorn_scenes PRIVATE halvorn_options)

# The scene runner: builds a standard scene, runs it headless, prints one JSON line.
add_executable(halvorn_scene_runner ${CMAKE_CURRENT_LIST_DIR}/scene_runner.cpp)
target_link_libraries(halvorn_scene_runner PRIVATE halvorn_bench_scenes halvorn_options)

# One smoke run on a tiny scene: the runner finishes and prints one JSON line with every field.
if(HALVORN_BUILD_TESTS)
  add_test(NAME SceneRunner.PrintsEveryFieldForATinyScene
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:halvorn_scene_runner> -DSCENE=stack3 -DSTEPS=120
            -P ${CMAKE_CURRENT_LIST_DIR}/tools/check_runner_json.cmake)
endif()

# Unit tests of the scene construction and the penetration measure.
if(HALVORN_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(halvorn_bench_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/penetration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/bench_scenes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rollback_scenes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pile_overlap_test.cpp)
  target_link_libraries(halvorn_bench_tests
    PRIVATE halvorn_bench_scenes GTest::gtest GTest::gtest_main halvorn_options)
  gtest_discover_tests(halvorn_bench_tests DISCOVERY_TIMEOUT 60)
endif()
