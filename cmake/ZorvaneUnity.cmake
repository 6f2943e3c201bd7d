# zorvane_compile_together(TARGET GROUP SOURCE...): those sources of TARGET are compiled as one
# unit. Most of a build's time goes into the large headers (CLI11, nlohmann-json, cpp-httplib):
# parsed again by every source that includes them, their templates instantiated and their inline
# code generated again in each. A unit of the sources that share them does that once; the
# sources themselves stay as they are. ZORVANE_UNITY=OFF compiles each source on its own again.
option(ZORVANE_UNITY "Compile the sources that include the large headers in a few units" ON)

function(zorvane_compile_together target group)
  if(NOT ZORVANE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES UNITY_GROUP ${target}_${group})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns of a class in an anonymous namespace used by a class of a file that is not the
    # one compiled, which every source of a unit is not.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
