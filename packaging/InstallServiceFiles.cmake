# Runs at install time. A distribution's prefix /usr puts the service files in /etc and /lib/systemd/system (the
# unit directory of Debian 12 packages); any other prefix keeps them inside it, so an install into /opt/tarnwick or a
# scratch directory never writes to the host's /etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TARNWICK_ETC_DIR /etc)
  set(unit_dir /lib/systemd/system)
else()
  set(TARNWICK_ETC_DIR ${CMAKE_INSTALL_PREFIX}/etc)
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
if(IS_ABSOLUTE "${TARNWICK_INSTALL_BINDIR}")
  set(TARNWICK_BIN_DIR ${TARNWICK_INSTALL_BINDIR})
else()
  set(TARNWICK_BIN_DIR ${CMAKE_INSTALL_PREFIX}/${TARNWICK_INSTALL_BINDIR})
endif()

set(src ${TARNWICK_PACKAGING_SOURCE_DIR})
set(out ${TARNWICK_PACKAGING_BINARY_DIR})
configure_file(${src}/tarnwick.service.in ${out}/tarnwick.service @ONLY)
configure_file(${src}/tarnwick.default.in ${out}/default/tarnwick @ONLY)

file(INSTALL DESTINATION ${unit_dir} TYPE FILE FILES ${out}/tarnwick.service ${src}/tarnwick.socket)
file(INSTALL DESTINATION ${TARNWICK_ETC_DIR}/default TYPE FILE FILES ${out}/default/tarnwick)
file(INSTALL DESTINATION ${TARNWICK_ETC_DIR}/tarnwick TYPE FILE FILES ${src}/tarnwick.yaml)
