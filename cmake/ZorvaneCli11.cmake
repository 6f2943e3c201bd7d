# CLI11 (header-only, Debian's libcli11-dev) as the target zorvane_cli11. Native builds find it in
# /usr/include already. A cross build must not search /usr/include, whose glibc headers would
# shadow mingw's, so it gets a folder of the build tree that holds only a link to CLI/.
add_library(zorvane_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(ZORVANE_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZORVANE_CLI11_DIR)
    message(FATAL_ERROR "CLI11 not found: install libcli11-dev")
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
  file(CREATE_LINK ${ZORVANE_CLI11_DIR}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
  target_include_directories(zorvane_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
endif()
