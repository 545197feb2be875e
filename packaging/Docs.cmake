# The man page and the shell completions are written by the built program itself (--help-man,
# --completion-script-bash, --completion-script-zsh), so they always match its options.
find_program(TARNWICK_GZIP gzip REQUIRED)

set(TARNWICK_DOCS_DIR ${CMAKE_CURRENT_BINARY_DIR}/packaging/generated)
set(TARNWICK_MAN_PAGE ${TARNWICK_DOCS_DIR}/tarnwick.1.gz)
set(TARNWICK_BASH_COMPLETION ${TARNWICK_DOCS_DIR}/tarnwick.bash)
set(TARNWICK_ZSH_COMPLETION ${TARNWICK_DOCS_DIR}/_tarnwick)

# tarnwick_generate_doc(<output> <option> [GZIP]): runs the built program with <option> into <output>.
function(tarnwick_generate_doc output option)
  cmake_parse_arguments(D "GZIP" "" "" ${ARGN})
  set(extra)
  if(D_GZIP)
    set(extra -DGZIP=${TARNWICK_GZIP})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tarnwick> -DOPTION=${option} -DOUTPUT=${output} ${extra}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunToFile.cmake
    DEPENDS tarnwick ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunToFile.cmake
    COMMENT "Writing tarnwick ${option}"
    VERBATIM)
endfunction()

tarnwick_generate_doc(${TARNWICK_MAN_PAGE} --help-man GZIP)
tarnwick_generate_doc(${TARNWICK_BASH_COMPLETION} --completion-script-bash)
tarnwick_generate_doc(${TARNWICK_ZSH_COMPLETION} --completion-script-zsh)

add_custom_target(tarnwick_docs ALL
  DEPENDS ${TARNWICK_MAN_PAGE} ${TARNWICK_BASH_COMPLETION} ${TARNWICK_ZSH_COMPLETION})
