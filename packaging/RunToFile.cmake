# cmake -DPROGRAM=<exe> -DOPTION=<option> -DOUTPUT=<file> [-DGZIP=<gzip>] -P RunToFile.cmake
# Writes the program's standard output for <option> to <file>, gzipped to <file> when GZIP is given.
# A failing run or an empty output fails the build instead of installing an empty page.
foreach(var PROGRAM OPTION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunToFile.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(plain ${OUTPUT}.tmp)
execute_process(COMMAND ${PROGRAM} ${OPTION}
  OUTPUT_FILE ${plain}
  ERROR_VARIABLE stderr
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${plain})
  message(FATAL_ERROR "${PROGRAM} ${OPTION} failed (${status}):\n${stderr}")
endif()
file(SIZE ${plain} size)
if(size EQUAL 0)
  file(REMOVE ${plain})
  message(FATAL_ERROR "${PROGRAM} ${OPTION} wrote nothing")
endif()

if(DEFINED GZIP)
  # -n leaves out the name and time stamp, so the same page gives the same bytes.
  execute_process(COMMAND ${GZIP} -9 -n -c ${plain}
    OUTPUT_FILE ${OUTPUT}
    RESULT_VARIABLE status)
  file(REMOVE ${plain})
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${GZIP} failed on ${OUTPUT}")
  endif()
else()
  file(RENAME ${plain} ${OUTPUT})
endif()
