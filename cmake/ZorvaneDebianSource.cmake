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

# zorvane_debian_cmake_build(NAME SOURCE LANGUAGE TARGET LIBRARY [CMAKE_ARG...]): TARGET of the
# CMake project in SOURCE built as zorvane_NAME_build, beside the rest of this build in
# third-party/NAME/build with the same toolchain, build type and LANGUAGE's compiler launcher
# (ccache), with the CMAKE_ARGs; LIBRARY (relative to that build folder) is what it makes. Its
# logs stay in the folder and are shown when a step fails. Sets NAME_LIBRARY to LIBRARY's path.
function(zorvane_debian_cmake_build name source language target library)
  set(build_dir ${CMAKE_BINARY_DIR}/third-party/${name})
  set(launcher)
  if(CMAKE_${language}_COMPILER_LAUNCHER)
    set(launcher -DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER})
  endif()
  include(ExternalProject)
  ExternalProject_Add(zorvane_${name}_build
    SOURCE_DIR ${source}
    PREFIX ${build_dir}
    BINARY_DIR ${build_dir}/build
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -Wno-dev -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} ${launcher} ${ARGN}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${target}
    BUILD_BYPRODUCTS ${build_dir}/build/${library}
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  set(${name}_LIBRARY ${build_dir}/build/${library} PARENT_SCOPE)
endfunction()

# zorvane_debian_library(TARGET MODULE): on Linux, the library that Debian's -dev package installs,
# found through pkg-config's MODULE, as the INTERFACE target TARGET.
function(zorvane_debian_library target module)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${target}_found REQUIRED IMPORTED_TARGET ${module})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE PkgConfig::${target}_found)
endfunction()
