# The scene timeline: runs a standard scene headless and prints one JSON line per window of
# steps (step time, awake and fast bodies, kinetic energy, moving stacks, support slots, the
# largest group of awake bodies joined through supports).
add_executable(halvorn_scene_timeline ${CMAKE_CURRENT_LIST_DIR}/scene_timeline.cpp)
target_link_libraries(halvorn_scene_timeline PRIVATE halvorn_bench_scenes halvorn_options)

# One smoke run on a tiny scene: one line per window, windows in order, figures within bounds.
if(HALVORN_BUILD_TESTS)
  add_test(NAME SceneTimeline.PrintsOneLinePerWindow
    COMMAND ${CMAKE_COMMAND} -DTIMELINE=$<TARGET_FILE:halvorn_scene_timeline> -DSCENE=terrain20
            -DSTEPS=130 -DWINDOW=40 -DBODIES=20
            -P ${CMAKE_CURRENT_LIST_DIR}/tools/check_timeline.cmake)
endif()
