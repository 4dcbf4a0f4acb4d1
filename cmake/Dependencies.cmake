# Third-party code comes from Debian packages only.

# Executables link statically: zlib's archive, never its import library (zlib1.dll). A cache made
# before this choice may still name the import library.
set(ZLIB_USE_STATIC_LIBS ON)
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()
find_package(ZLIB REQUIRED)

# The LZMA SDK ships as C sources; single-threaded match finder (no LzFindMt.c in the package).
set(LZMA_SDK_DIR /usr/include/lzma)
add_library(lzma_sdk STATIC
  ${LZMA_SDK_DIR}/LzmaDec.c
  ${LZMA_SDK_DIR}/LzmaEnc.c
  ${LZMA_SDK_DIR}/LzFind.c)
target_compile_definitions(lzma_sdk PUBLIC _7ZIP_ST)
target_include_directories(lzma_sdk SYSTEM PUBLIC ${LZMA_SDK_DIR})
set_target_properties(lzma_sdk PROPERTIES LINKER_LANGUAGE C)
target_compile_options(lzma_sdk PRIVATE -w)

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
