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
# toml++ for the settings file, header-only on every platform (Debian's CMake package would link
# its shared library instead).
zorvane_header_library(zorvane_toml toml++/toml.h libtomlplusplus-dev)
target_compile_definitions(zorvane_toml INTERFACE TOML_HEADER_ONLY=1 TOML_ENABLE_WINDOWS_COMPAT=0)

# cpp-httplib, for the board. Debian's libcpp-httplib-dev is built for Linux alone (its httplib.h
# only declares; the code is in a shared library that mingw cannot link), so every build compiles
# the single header of the same release from Debian's source package instead, fetched once into
# build/third-party (scripts/lib/debian-source: apt checks it against the signed archive).
zorvane_debian_source(cpp-httplib httplib.h ZORVANE_HTTPLIB_SOURCE)
add_library(zorvane_httplib INTERFACE)
target_include_directories(zorvane_httplib SYSTEM INTERFACE ${ZORVANE_HTTPLIB_SOURCE}/tree)
# Every program that includes it sees the same settings (its inline code depends on them). A
# backlog of 256 rather than 5 lets every screen of a line reconnect at once when the station
# restarts, none of them left to the system's retries a second or more later.
target_compile_definitions(zorvane_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=256)
if(WIN32)
  target_link_libraries(zorvane_httplib INTERFACE ws2_32)
else()
  # A client gone away must fail the write, not raise SIGPIPE in the station.
  target_compile_definitions(zorvane_httplib INTERFACE CPPHTTPLIB_SEND_FLAGS=MSG_NOSIGNAL)
  find_package(Threads REQUIRED)
  target_link_libraries(zorvane_httplib INTERFACE Threads::Threads)
endif()
