# Install rules: the static library, the staged public headers under include/halvorn/, the
# CMake package (halvornConfig.cmake, its version file and the exported halvorn::halvorn)
# and a pkg-config file. A missing or read-only prefix fails with CMake's own error.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HALVORN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halvorn)
target_include_directories(halvorn INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS halvorn EXPORT halvornTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

get_target_property(halvorn_headers halvorn HALVORN_HEADERS)
foreach(header ${halvorn_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_BINARY_DIR}/include/halvorn/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halvorn/${folder})
endforeach()

install(EXPORT halvornTargets NAMESPACE halvorn:: DESTINATION ${HALVORN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/halvornConfig.cmake.in
  ${PROJECT_BINARY_DIR}/halvornConfig.cmake INSTALL_DESTINATION ${HALVORN_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/halvornConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/halvornConfig.cmake
  ${PROJECT_BINARY_DIR}/halvornConfigVersion.cmake DESTINATION ${HALVORN_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so `cmake --install --prefix` anywhere
# gives a working file.
set(HALVORN_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${HALVORN_PC_DIR})
  set(HALVORN_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH HALVORN_PC_UP /${HALVORN_PC_DIR} /)
  set(HALVORN_PC_PREFIX "\${pcfiledir}/${HALVORN_PC_UP}")
  string(REGEX REPLACE "/$" "" HALVORN_PC_PREFIX "${HALVORN_PC_PREFIX}")
endif()
set(HALVORN_PC_LIBS "-lhalvorn")
if(HALVORN_SANITIZE)
  string(APPEND HALVORN_PC_LIBS " -fsanitize=address,undefined")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/halvorn.pc.in ${PROJECT_BINARY_DIR}/halvorn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/halvorn.pc DESTINATION ${HALVORN_PC_DIR})
