# The product version lives in project() alone; code and resources get it from here.
set(ZORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/zorvane_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
