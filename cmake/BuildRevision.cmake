# cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> [-DGIT=<git>] -P BuildRevision.cmake
# Writes the git commit and branch the sources were built from into <header>, as TARNWICK_REVISION and
# TARNWICK_BRANCH ("unknown" outside a git checkout or without git). Runs at every build; the header is
# rewritten only when its text changes, so an unchanged checkout rebuilds nothing.
foreach(var SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildRevision.cmake: ${var} is not set")
  endif()
endforeach()

set(revision unknown)
set(branch unknown)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(revision ${out})
    # A detached head (a tag or commit checked out) has no branch; "HEAD" is what git says then.
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --abbrev-ref HEAD
      OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND NOT out STREQUAL "" AND NOT out STREQUAL "HEAD")
      set(branch ${out})
    endif()
  endif()
endif()

# Branch names may hold characters a C string needs escaped.
string(REPLACE "\\" "\\\\" branch "${branch}")
string(REPLACE "\"" "\\\"" branch "${branch}")
set(text "// Written by cmake/BuildRevision.cmake at build time.
#pragma once
#define TARNWICK_REVISION \"${revision}\"
#define TARNWICK_BRANCH \"${branch}\"
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
