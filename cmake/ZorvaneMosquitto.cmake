# libmosquitto, for the MQTT client, as the target zorvane_mosquitto.
#
# Linux links Debian's libmosquitto-dev. Debian builds it for Linux alone, so a Windows build
# compiles the same release from Debian's source package, fetched once into build/third-party
# (scripts/lib/debian-source: apt checks it against the signed archive), with the package's own
# CMake: the static client library alone, with TLS through our static OpenSSL
# (cmake/ZorvaneOpenSSL.cmake), no threads (2.0.11's CMake looks for
# pthreads-win32 at a fixed C:\ path when threading is on; the client drives mosquitto_loop
# itself), no broker, clients, plugins, C++ wrapper, documentation or cJSON.
if(NOT WIN32)
  zorvane_debian_library(zorvane_mosquitto libmosquitto)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/ZorvaneOpenSSL.cmake)
  zorvane_debian_source(mosquitto include/mosquitto.h ZORVANE_MOSQUITTO_SOURCE)

  zorvane_debian_cmake_build(mosquitto ${ZORVANE_MOSQUITTO_SOURCE}/tree C libmosquitto_static
    lib/libmosquitto_static.a
    -DWITH_STATIC_LIBRARIES=ON -DWITH_THREADING=OFF -DWITH_TLS=ON
    # FindOpenSSL takes these as found (the toolchain confines its search to mingw's own folder);
    # for MinGW it reads the libraries from SSL_EAY and LIB_EAY.
    -DOPENSSL_INCLUDE_DIR=${ZORVANE_OPENSSL_DIR}/install/include
    -DSSL_EAY=${ZORVANE_OPENSSL_DIR}/install/lib/libssl.a
    -DLIB_EAY=${ZORVANE_OPENSSL_DIR}/install/lib/libcrypto.a
    -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF
    -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF -DWITH_CJSON=OFF)

  add_library(zorvane_mosquitto STATIC IMPORTED GLOBAL)
  set_target_properties(zorvane_mosquitto PROPERTIES
    IMPORTED_LOCATION ${mosquitto_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ZORVANE_MOSQUITTO_SOURCE}/tree/include
    INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
    INTERFACE_LINK_LIBRARIES "zorvane_openssl;ws2_32")
  add_dependencies(zorvane_mosquitto zorvane_mosquitto_build)
  if(TARGET zorvane_openssl_build)
    add_dependencies(zorvane_mosquitto_build zorvane_openssl_build)
  endif()
endif()
