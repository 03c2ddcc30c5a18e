# cmake -DMODE=find_package|add_subdirectory -DHALVORN_SOURCE_DIR=... -DHALVORN_BUILD_DIR=...
#       -DWORK_DIR=... -DGENERATOR=... -DCXX=... -DEXPECT=<regex> [-DPKG_CONFIG=...]
#       -P RunConsumer.cmake
# Builds and runs hello_halvorn in a fresh consumer project, the way a user would:
#   find_package      installs HALVORN_BUILD_DIR into a new prefix under WORK_DIR, builds the
#                     example's own project against it, then (with PKG_CONFIG) compiles the
#                     example once more from the flags of the installed halvorn.pc;
#   add_subdirectory  adds the source tree to a parent project, which must see only the
#                     engine built and no Halvorn entry in its cache.
# Every consumer also compiles include_check.cpp, which fails when an engine folder reaches
# the include path under its generic name.
set(jobs $ENV{HALVORN_JOBS})
if(NOT jobs)
  set(jobs 2)
endif()
set(examples ${HALVORN_SOURCE_DIR}/examples)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(check_program program)
  run(${CMAKE_COMMAND} -DPROGRAM=${program} -DEXPECT=${EXPECT}
      -P ${HALVORN_SOURCE_DIR}/cmake/CheckOutput.cmake)
endfunction()

function(require_file pattern what)
  file(GLOB_RECURSE found ${pattern})
  if(NOT found)
    message(FATAL_ERROR "the install has no ${what} (${pattern})")
  endif()
  list(GET found 0 first)
  set(found_file ${first} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)

if(MODE STREQUAL "find_package")
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${HALVORN_BUILD_DIR} --prefix ${prefix})
  file(GLOB top RELATIVE ${prefix}/include ${prefix}/include/*)
  if(NOT top STREQUAL "halvorn")
    message(FATAL_ERROR "include/ of the install holds '${top}', not halvorn/ alone")
  endif()
  require_file(${prefix}/include/halvorn/halvorn.h "public header")
  require_file(${prefix}/*/libhalvorn.a "static library")
  require_file(${prefix}/*/cmake/halvorn/halvornConfig.cmake "package configuration")
  require_file(${prefix}/*/cmake/halvorn/halvornConfigVersion.cmake "package version file")
  require_file(${prefix}/*/pkgconfig/halvorn.pc "pkg-config file")
  set(pc_file ${found_file})
  run(${CMAKE_COMMAND} -S ${examples}/consumers/find_package -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${build} -j ${jobs})
  check_program(${build}/hello_halvorn/hello_halvorn)
  run(${build}/include_check)

  if(PKG_CONFIG)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs halvorn)
    separate_arguments(flags UNIX_COMMAND "${run_output}")
    foreach(source hello_halvorn/hello_halvorn.cpp consumers/include_check.cpp)
      get_filename_component(name ${source} NAME_WE)
      run(${CXX} -std=c++17 ${examples}/${source} ${flags} -o ${WORK_DIR}/${name}_pc)
    endforeach()
    check_program(${WORK_DIR}/hello_halvorn_pc)
    run(${WORK_DIR}/include_check_pc)
  endif()
elseif(MODE STREQUAL "add_subdirectory")
  run(${CMAKE_COMMAND} -S ${examples}/consumers/add_subdirectory -B ${build} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DHALVORN_CHECKOUT=${HALVORN_SOURCE_DIR})
  # Besides the parent's own HALVORN_CHECKOUT, no Halvorn option, no package of the tests or
  # demos and no build type may appear.
  file(STRINGS ${build}/CMakeCache.txt written
    REGEX "^(HALVORN_|GTest|benchmark|GLUT|OpenGL|CMAKE_BUILD_TYPE:[A-Z]+=.)")
  list(FILTER written EXCLUDE REGEX "^HALVORN_CHECKOUT:")
  if(written)
    message(FATAL_ERROR "the subproject wrote into the parent's cache:\n${written}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} -j ${jobs})
  file(GLOB_RECURSE libraries RELATIVE ${build} ${build}/*.a)
  if(NOT libraries STREQUAL "halvorn/engine/libhalvorn.a")
    message(FATAL_ERROR "the subproject built more than the engine: ${libraries}")
  endif()
  check_program(${build}/hello_halvorn)
  run(${build}/include_check)
else()
  message(FATAL_ERROR "MODE must be find_package or add_subdirectory, not '${MODE}'")
endif()
message(STATUS "${MODE} consumer: built and ran hello_halvorn")
