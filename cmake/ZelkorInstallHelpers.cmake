# Helpers shared by the install rules of the package and of the simulator.
# Included from each directory that uses them (no include guard: the
# directory below needs ZELKOR_CMAKE_DIR in its own scope too).
set(ZELKOR_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# zelkor_install_configured(TEMPLATE DESTINATION COMPONENT): installs
# TEMPLATE (minus its ".in") into DESTINATION, filled in at install time, so
# the paths in it follow a prefix given to `cmake --install --prefix`.
function(zelkor_install_configured template destination component)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(simreader_file "")
  if(TARGET zelkor_simreader)
    set(simreader_file "$<TARGET_FILE_NAME:zelkor_simreader>")
  endif()
  install(CODE "
    set(ZELKOR_TEMPLATE \"${template}\")
    set(ZELKOR_STAGED \"${CMAKE_BINARY_DIR}/install-staging/${name}\")
    set(ZELKOR_DESTINATION \"${destination}\")
    set(ZELKOR_VERSION \"${PROJECT_VERSION}\")
    set(ZELKOR_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ZELKOR_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(ZELKOR_SIMREADER_DIR \"${ZELKOR_SIMREADER_INSTALL_DIR}\")
    set(ZELKOR_SIMREADER_FILE \"${simreader_file}\")
    include(\"${ZELKOR_CMAKE_DIR}/ZelkorConfigureAtInstall.cmake\")
    " COMPONENT ${component})
endfunction()

