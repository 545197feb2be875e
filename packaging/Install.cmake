# `cmake --install`: the program, its man page and completions, the example monitoring files, and the
# service files (systemd unit, /etc/default file, configuration).
include(GNUInstallDirs)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARNWICK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TARNWICK_BASH_COMPLETION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)
install(FILES ${TARNWICK_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES
    ${PROJECT_SOURCE_DIR}/examples/prometheus.yml
    ${PROJECT_SOURCE_DIR}/examples/tarnwick-alerts.yml
    ${PROJECT_SOURCE_DIR}/examples/grafana-dashboard.json
    ${PROJECT_SOURCE_DIR}/examples/web-config.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Where /etc and the unit directory are depends on the prefix given at install time (cpack and
# `cmake --install --prefix` both choose it then), so a script works it out when installing.
install(CODE "set(TARNWICK_PACKAGING_SOURCE_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
set(TARNWICK_PACKAGING_BINARY_DIR \"${CMAKE_CURRENT_BINARY_DIR}/packaging/install\")
set(TARNWICK_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallServiceFiles.cmake)
