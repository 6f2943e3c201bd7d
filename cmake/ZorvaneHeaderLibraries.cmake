# Header-only libraries from Debian, each as an interface target. Native builds find them in
# /usr/include already. A cross build must not search /usr/include, whose glibc headers would
# shadow mingw's, so it gets a folder of the build tree that holds only a link to each library's
# own headers.
function(zorvane_header_library target entry package)
  add_library(${target} INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    find_path(dir_${target} ${entry} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT dir_${target})
      message(FATAL_ERROR "${entry} not found: install ${package}")
    endif()
    set(links ${CMAKE_BINARY_DIR}/header-libraries/${target})
    file(MAKE_DIRECTORY ${links})
    # The first component of the entry: CLI/CLI.hpp links CLI, httplib.h links the file itself.
    string(REGEX REPLACE "/.*" "" top ${entry})
    file(CREATE_LINK ${dir_${target}}/${top} ${links}/${top} SYMBOLIC)
    target_include_directories(${target} SYSTEM INTERFACE ${links})
  endif()
endfunction()

zorvane_header_library(zorvane_cli11 CLI/CLI.hpp libcli11-dev)
zorvane_header_library(zorvane_json nlohmann/json.hpp nlohmann-json3-dev)
