# zorvane_embed(OUTPUT FILE...): a C++ source OUTPUT (NAME.cpp) that holds each FILE's bytes, so a
# program carries them instead of reading them from disk at run time, and NAME_embedded.h beside
# it that declares them. FILE board_page.js becomes
#   extern const unsigned char BOARD_PAGE_JS[];  extern const size_t BOARD_PAGE_JS_SIZE;
# in namespace zorvane (the bytes followed by a zero that the size leaves out). A FILE written
# NAME=A+B+... is the parts' bytes one after another, named NAME: how two pages share the head
# and the foot of their HTML.
function(zorvane_embed output)
  set(inputs)
  set(depends)
  foreach(file ${ARGN})
    set(name ${file})
    set(parts ${file})
    if(file MATCHES "^([^=]+)=(.+)$")
      set(name ${CMAKE_MATCH_1})
      string(REPLACE "+" ";" parts "${CMAKE_MATCH_2}")
    endif()
    set(paths)
    foreach(part ${parts})
      list(APPEND paths ${CMAKE_CURRENT_SOURCE_DIR}/${part})
    endforeach()
    list(APPEND depends ${paths})
    string(REPLACE ";" "+" joined "${paths}")
    list(APPEND inputs "${name}=${joined}")
  endforeach()
  string(REPLACE ";" "|" joined "${inputs}")
  string(REGEX REPLACE "\\.cpp$" "_embedded.h" header ${output})
  add_custom_command(
    OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${header} -DINPUTS=${joined}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed-files.cmake
    DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/embed-files.cmake
    COMMENT "Embedding ${ARGN}"
    VERBATIM)
endfunction()
