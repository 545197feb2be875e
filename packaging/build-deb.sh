#!/usr/bin/env bash
# Builds the Debian package that ships: an optimised build of the program alone in build/package, then cpack.
# Run as root on Debian 12 from anywhere in the checkout; prints the path of the .deb it made.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
# Debian's hardening flags (stack protector, fortified libc calls, full RELRO), as dpkg-buildpackage would set them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# The Maintainer field: TARNWICK_PACKAGE_MAINTAINER="Name <address>" in the environment, else what the build tree
# was first configured with (DEBFULLNAME and DEBEMAIL, or a placeholder).
maintainer=()
if [[ -n "${TARNWICK_PACKAGE_MAINTAINER:-}" ]]; then
  maintainer=(-DTARNWICK_PACKAGE_MAINTAINER="$TARNWICK_PACKAGE_MAINTAINER")
fi
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF \
  -DTARNWICK_SANITIZE=OFF -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  "${maintainer[@]}" >/dev/null
cmake --build build/package
rm -f build/package/deb/*.deb
cpack --config build/package/CPackConfig.cmake -B "$PWD/build/package/deb" >/dev/null
ls "$PWD"/build/package/deb/*.deb
