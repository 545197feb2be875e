# Installation and the Debian package. Included last from the root CMakeLists.txt; a tree without the
# program target (early in its life, or a library-only build) gets none of it.
if(NOT TARGET tarnwick)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Docs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Install.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Deb.cmake)
