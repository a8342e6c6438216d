# Install rules of the package as a whole: pkg-config file, CMake package,
# manual pages, and the run path of the installed tools. The library, its
# header and the tools themselves are installed by their own directories.
include(CMakePackageConfigHelpers)

include(${CMAKE_CURRENT_LIST_DIR}/ZelkorInstallHelpers.cmake)
set(ZELKOR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zelkor)

# pkg-config: zelkor.pc
zelkor_install_configured(${CMAKE_CURRENT_LIST_DIR}/zelkor.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig Development)

# CMake package: find_package(zelkor) gives the imported target zelkor::zelkor.
install(EXPORT zelkorTargets
  NAMESPACE zelkor::
  DESTINATION ${ZELKOR_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zelkorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zelkorConfig.cmake
  INSTALL_DESTINATION ${ZELKOR_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zelkorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zelkorConfig.cmake ${CMAKE_BINARY_DIR}/zelkorConfigVersion.cmake
  DESTINATION ${ZELKOR_PACKAGE_DIR}
  COMPONENT Development)

# Manual pages.
install(FILES ${PROJECT_SOURCE_DIR}/docs/ostrel.1 ${PROJECT_SOURCE_DIR}/docs/peltra.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/zelkor.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT Development)

# The tools find the library through a run path relative to themselves
# unless it lands in a directory the loader searches anyway, so an install
# under any prefix runs as it is.
set(ZELKOR_LOADER_DIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST ZELKOR_LOADER_DIRS)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(ZELKOR_TOOL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH ZELKOR_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set(ZELKOR_TOOL_RPATH "$ORIGIN/${ZELKOR_BIN_TO_LIB}")
  endif()
  set_target_properties(ostrel peltra PROPERTIES INSTALL_RPATH "${ZELKOR_TOOL_RPATH}")
endif()
