# Optional install of the simulated reader as a pcscd driver, so a host
# developer can try the library without hardware. Nothing is activated: the
# reader.conf example goes with the documentation, to be copied into
# /etc/reader.conf.d by hand.
include(${CMAKE_CURRENT_LIST_DIR}/ZelkorInstallHelpers.cmake)

set(ZELKOR_SIMREADER_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/zelkor" CACHE STRING
  "Directory of the installed simulated reader driver (below the prefix when relative)")

install(TARGETS zelkor_simreader
  LIBRARY DESTINATION ${ZELKOR_SIMREADER_INSTALL_DIR}
  COMPONENT Simulator)
zelkor_install_configured(${CMAKE_CURRENT_LIST_DIR}/zelkor-simreader.conf.in
  ${CMAKE_INSTALL_DOCDIR}/examples Simulator)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/simreader.scenario
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT Simulator)
