# The Debian package: `cpack --config <build>/CPackConfig.cmake` (packaging/build-deb.sh does the whole build).
# Whoever builds the package puts their name here: -DTARNWICK_PACKAGE_MAINTAINER="Name <address>", or
# Debian's usual DEBFULLNAME and DEBEMAIL in the environment of the first configure. The placeholder's
# .invalid address can reach no one, which is the point: it says nobody has signed this build.
if("$ENV{DEBEMAIL}" MATCHES "<")
  # DEBEMAIL may hold the whole "Name <address>".
  set(tarnwick_maintainer_default "$ENV{DEBEMAIL}")
elseif(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(tarnwick_maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(tarnwick_maintainer_default "tarnwick packagers <packagers@tarnwick.invalid>")
endif()
set(TARNWICK_PACKAGE_MAINTAINER "${tarnwick_maintainer_default}"
  CACHE STRING "Maintainer field of the Debian package, \"Name <address>\"")
# Build trees configured before the placeholder existed hold the old root@localhost in their cache.
if(TARNWICK_PACKAGE_MAINTAINER STREQUAL "tarnwick maintainers <root@localhost>")
  set_property(CACHE TARNWICK_PACKAGE_MAINTAINER PROPERTY VALUE "${tarnwick_maintainer_default}")
endif()
if(NOT TARNWICK_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "TARNWICK_PACKAGE_MAINTAINER must read \"Name <address>\", not \"${TARNWICK_PACKAGE_MAINTAINER}\"")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Prometheus exporter for ISC DHCP server leases, pools and failover")
set(CPACK_PACKAGE_CONTACT ${TARNWICK_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

# Install with DESTDIR into the staging tree under the prefix /usr, whatever the build tree was configured with,
# so the install script sees the real prefix and puts the service files in /etc and /lib/systemd/system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNWICK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the synopsis line; this is the long description below it, in lines that fit 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarnwick runs beside the ISC DHCP server and publishes what its lease files
hold on a Prometheus metrics endpoint: lease counts, each address's state,
one sample per active client, how full each address pool is (from the
configuration, the command line or dhcpd.conf itself) and what this server
may still hand out, failover roles and states, and DHCPv6 bindings and pools
from dhcpd -6's lease file. Each scrape reads only what dhcpd appended since
the last one. The endpoint can serve TLS with client certificates and basic
authentication, and has a landing page and a health check.")
# Library dependencies come from dpkg-shlibdeps; adduser is for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "isc-dhcp-server")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/deb/conffiles
  ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
  ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
  ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
