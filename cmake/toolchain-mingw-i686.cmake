# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers: the shipped build.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# No emulator: 32-bit Windows programs cannot run on this kernel, so the tests only compile here.
