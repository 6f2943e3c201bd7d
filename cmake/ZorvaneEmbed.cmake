# zorvane_embed(OUTPUT FILE...): a C++ source that holds each FILE's bytes, so a program carries
# them instead of reading them from disk at run time. FILE board_page.js becomes
#   extern const unsigned char BOARD_PAGE_JS[];  extern const size_t BOARD_PAGE_JS_SIZE;
# in namespace zorvane (the bytes followed by a zero that the size leaves out).
function(zorvane_embed output)
  set(inputs)
  foreach(file ${ARGN})
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  string(REPLACE ";" "|" joined "${inputs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DINPUTS=${joined}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed-files.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed-files.cmake
    COMMENT "Embedding ${ARGN}"
    VERBATIM)
endfunction()
