# Installation and the Debian package. Included last from the root CMakeLists.txt, after the program target.

include(${CMAKE_CURRENT_LIST_DIR}/Docs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Install.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Deb.cmake)
