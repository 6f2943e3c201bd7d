# RE2, the regular expressions whose matching time is linear in the input (--unit-pattern), as the
# target zorvane_re2.
#
# Linux links Debian's libre2-dev. Debian builds it for Linux alone, so a Windows build compiles
# the same release (20220601, which needs no Abseil) from Debian's source package, fetched once
# into build/third-party (scripts/lib/debian-source: apt checks it against the signed archive),
# with the package's own CMake: the static library alone, no tests. Debian's source leaves out
# the generated Unicode and Perl class tables; they are made from the system's Unicode data as
# Debian's build makes them (unicode-data, python3-six, perl).
if(NOT WIN32)
  zorvane_debian_library(zorvane_re2 re2)
else()
  zorvane_debian_source(re2 re2/re2.h ZORVANE_RE2_SOURCE)
  set(tree ${ZORVANE_RE2_SOURCE}/tree)
  # Written beside and then renamed, so a preset configured at the same time never reads half.
  foreach(table perl_groups unicode_casefold unicode_groups)
    if(NOT EXISTS ${tree}/re2/${table}.cc)
      if(table STREQUAL "perl_groups")
        set(generator perl ${tree}/re2/make_perl_groups.pl)
      else()
        set(generator python3 ${tree}/re2/make_${table}.py)
      endif()
      string(RANDOM LENGTH 8 part)
      execute_process(COMMAND ${generator} WORKING_DIRECTORY ${tree}/re2
                      OUTPUT_FILE ${tree}/re2/${table}.cc.${part}
                      RESULT_VARIABLE made ERROR_VARIABLE why)
      if(NOT made EQUAL 0)
        file(REMOVE ${tree}/re2/${table}.cc.${part})
        message(FATAL_ERROR "re2/${table}.cc could not be made (unicode-data, python3-six and "
                            "perl are needed): ${why}")
      endif()
      file(RENAME ${tree}/re2/${table}.cc.${part} ${tree}/re2/${table}.cc)
    endif()
  endforeach()

  zorvane_debian_cmake_build(re2 ${tree} CXX re2 libre2.a
    -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF)

  add_library(zorvane_re2 STATIC IMPORTED GLOBAL)
  set_target_properties(zorvane_re2 PROPERTIES
    IMPORTED_LOCATION ${re2_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${tree})
  add_dependencies(zorvane_re2 zorvane_re2_build)
endif()
