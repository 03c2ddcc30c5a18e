# The scene runner: builds a standard scene, runs it headless, prints one JSON line.
add_executable(halvorn_scene_runner
  ${CMAKE_CURRENT_LIST_DIR}/scene_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_scenes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/penetration.cpp)
target_include_directories(halvorn_scene_runner PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(halvorn_scene_runner PRIVATE halvorn halvorn_scenes halvorn_options)

# One smoke run on a tiny scene: the runner finishes and prints one JSON line with every field.
if(HALVORN_BUILD_TESTS)
  add_test(NAME SceneRunner.PrintsEveryFieldForATinyScene
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:halvorn_scene_runner> -DSCENE=stack3 -DSTEPS=120
            -P ${CMAKE_CURRENT_LIST_DIR}/tools/check_runner_json.cmake)
endif()
