# OpenSSL for the Windows builds, as the target zorvane_openssl (libssl and libcrypto, static):
# TLS to the broker through libmosquitto, and X.509 for the Windows certificate store.
#
# Debian builds it for Linux alone, so this compiles the same release from Debian's source
# package, fetched once into build/third-party (scripts/lib/debian-source: apt checks it against
# the signed archive). It takes minutes, so it is built once per target and release into
# build/third-party/openssl-TRIPLET-VERSION-OPTIONS and reused from there by every build tree,
# also after a build tree is removed; a new release or other options make a new folder.
#
# The libraries alone (no programs, tests or documentation), without assembler (Debian's i386
# build of mingw does without it too; speed does not matter for one broker link) and without what
# TLS 1.2/1.3 to a broker never uses: old ciphers and hashes, engines, DTLS, SRP, SCTP, CMS, CMP,
# time stamps, SM2/3/4 and GOST. Ed25519, the EVP interface, SHA-2, X.509 and OCSP stay, and so
# does the console UI, which libmosquitto's TLS code calls.
zorvane_debian_source(openssl Configure ZORVANE_OPENSSL_SOURCE)

# "openssl (3.0.20-1~deb12u2) bookworm-security; urgency=medium"
file(STRINGS ${ZORVANE_OPENSSL_SOURCE}/tree/debian/changelog release LIMIT_COUNT 1)
string(REGEX REPLACE "^[^(]*\\(([^)]*)\\).*" "\\1" release "${release}")
string(REGEX REPLACE "[^A-Za-z0-9.+-]" "_" release "${release}")

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(target mingw)
else()
  set(target mingw64)
endif()
set(options
    no-shared no-asm no-tests no-dso no-module no-engine no-legacy no-autoload-config
    no-async no-comp no-srp no-srtp no-dtls no-sctp no-ssl3 no-nextprotoneg no-ct no-cms
    no-cmp no-ts no-rfc3779 no-idea no-rc2 no-rc4 no-rc5 no-md4 no-mdc2
    no-whirlpool no-seed no-bf no-cast no-camellia no-aria no-sm2 no-sm3 no-sm4 no-gost
    no-siphash)
string(MD5 options_key "${target};${options}")
string(SUBSTRING ${options_key} 0 8 options_key)
set(ZORVANE_OPENSSL_DIR
    ${PROJECT_SOURCE_DIR}/build/third-party/openssl-${ZORVANE_MINGW_TRIPLET}-${release}-${options_key})
set(install_dir ${ZORVANE_OPENSSL_DIR}/install)
set(built_stamp ${install_dir}/built)

add_library(zorvane_openssl INTERFACE)
target_include_directories(zorvane_openssl SYSTEM INTERFACE ${install_dir}/include)
# In the order the linker needs them: libssl uses libcrypto, which uses Winsock and CryptoAPI.
target_link_libraries(zorvane_openssl INTERFACE ${install_dir}/lib/libssl.a
                      ${install_dir}/lib/libcrypto.a ws2_32 gdi32 crypt32)
file(MAKE_DIRECTORY ${install_dir}/include)

if(NOT EXISTS ${built_stamp})
  message(STATUS "OpenSSL ${release} for ${ZORVANE_MINGW_TRIPLET} is built into ${ZORVANE_OPENSSL_DIR}")
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  # Compiled through the same launcher as the rest (ccache), named on make's command line since
  # Configure prepends the cross prefix to whatever CC it is given.
  set(make_cc)
  if(CMAKE_C_COMPILER_LAUNCHER)
    set(make_cc "CC=${CMAKE_C_COMPILER_LAUNCHER} ${ZORVANE_MINGW_TRIPLET}-gcc")
  endif()
  find_program(ZORVANE_MAKE NAMES make gmake REQUIRED)
  find_program(ZORVANE_PERL perl REQUIRED)
  include(ExternalProject)
  ExternalProject_Add(zorvane_openssl_build
    SOURCE_DIR ${ZORVANE_OPENSSL_SOURCE}/tree
    PREFIX ${CMAKE_BINARY_DIR}/third-party/openssl
    BINARY_DIR ${ZORVANE_OPENSSL_DIR}/build
    DOWNLOAD_COMMAND ""
    UPDATE_COMMAND ""
    CONFIGURE_COMMAND ${ZORVANE_PERL} <SOURCE_DIR>/Configure ${target}
                      --cross-compile-prefix=${ZORVANE_MINGW_TRIPLET}- --prefix=${install_dir}
                      --libdir=lib ${options}
    BUILD_COMMAND ${ZORVANE_MAKE} -j${jobs} ${make_cc} build_libs
    INSTALL_COMMAND ${ZORVANE_MAKE} install_dev
            COMMAND ${CMAKE_COMMAND} -E touch ${built_stamp}
    BUILD_BYPRODUCTS ${install_dir}/lib/libssl.a ${install_dir}/lib/libcrypto.a
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_INSTALL ON
    LOG_OUTPUT_ON_FAILURE ON)
  add_dependencies(zorvane_openssl zorvane_openssl_build)
endif()
