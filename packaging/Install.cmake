# `cmake --install`: the program, its man page and completions, the example monitoring files, the documents,
# the copyright file, the icon, and the service files (systemd unit, /etc/default file, configuration).
include(GNUInstallDirs)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${TARNWICK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TARNWICK_BASH_COMPLETION}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarnwick)
install(FILES ${TARNWICK_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES
    ${PROJECT_SOURCE_DIR}/examples/prometheus.yml
    ${PROJECT_SOURCE_DIR}/examples/tarnwick-alerts.yml
    ${PROJECT_SOURCE_DIR}/examples/tarnwick-rules.yml
    ${PROJECT_SOURCE_DIR}/examples/grafana-dashboard.json
    ${PROJECT_SOURCE_DIR}/examples/web-config.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The documents: the README and the pages it points to.
file(GLOB TARNWICK_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${TARNWICK_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The licence in the Debian machine-readable form, where Debian keeps every package's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The icon the landing page links as /favicon.ico; the program serves it from this path
# (src/exporter/favicon.hpp), drawn by packaging/icon/draw-icon.py.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon/plovet.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# Where /etc and the unit directory are depends on the prefix given at install time (cpack and
# `cmake --install --prefix` both choose it then), so a script works it out when installing.
install(CODE "set(TARNWICK_PACKAGING_SOURCE_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
set(TARNWICK_PACKAGING_BINARY_DIR \"${CMAKE_CURRENT_BINARY_DIR}/packaging/install\")
set(TARNWICK_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallServiceFiles.cmake)
