# zorvane_debian_source(PACKAGE MARKER FOLDER_VAR): the source of a Debian package, fetched once
# into build/third-party/PACKAGE (scripts/lib/debian-source: apt checks it against the signed
# archive), for a library Debian builds for Linux alone. MARKER is a file of the unpacked tree
# that shows the fetch is whole; FOLDER_VAR names the variable that gets the folder (its tree/
# holds the sources).
function(zorvane_debian_source package marker folder_var)
  set(folder ${PROJECT_SOURCE_DIR}/build/third-party/${package})
  if(NOT EXISTS ${folder}/tree/${marker})
    message(STATUS "Fetching Debian's source of ${package}")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/debian-source ${package} ${folder}
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${folder}/tree/${marker})
      message(FATAL_ERROR "Debian's source of ${package} could not be fetched")
    endif()
  endif()
  set(${folder_var} ${folder} PARENT_SCOPE)
endfunction()
