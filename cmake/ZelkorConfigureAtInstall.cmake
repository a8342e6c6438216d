# Runs at install time (from zelkor_install_configured): fills a template with
# the prefix of this install and installs the result. A directory left
# relative in the build's settings lies below that prefix; the template gets
# it both as a full path (ZELKOR_FULL_x) and, for pkg-config, as a path
# written from ${prefix} (ZELKOR_PC_x).
set(ZELKOR_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR SIMREADER_DIR)
  if(IS_ABSOLUTE "${ZELKOR_${kind}}")
    set(ZELKOR_FULL_${kind} "${ZELKOR_${kind}}")
    set(ZELKOR_PC_${kind} "${ZELKOR_${kind}}")
  else()
    set(ZELKOR_FULL_${kind} "${CMAKE_INSTALL_PREFIX}/${ZELKOR_${kind}}")
    set(ZELKOR_PC_${kind} "\${prefix}/${ZELKOR_${kind}}")
  endif()
endforeach()
configure_file("${ZELKOR_TEMPLATE}" "${ZELKOR_STAGED}" @ONLY)
if(IS_ABSOLUTE "${ZELKOR_DESTINATION}")
  set(destination "${ZELKOR_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${ZELKOR_DESTINATION}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${ZELKOR_STAGED}")
