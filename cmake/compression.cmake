# The compression libraries that NewDecompressingReader (src/io/decompress*)
# decodes captures with. Each is optional: a format whose library is not
# found is reported unsupported by the library (CompressionSupported), and
# configure says once which are missing. Sets, for src/, cmake/ and
# packaging/:
#
#   FP_COMPRESSION_LIBRARIES     the imported targets found, linked privately
#   FP_COMPRESSION_DEFINITIONS   FP_HAVE_ZLIB, FP_HAVE_LZMA, FP_HAVE_BZIP2,
#                                FP_HAVE_ZSTD for those found
#   FP_COMPRESSION_FIND_DEPENDENCIES  find_dependency() calls for
#                                FeedProbeConfig.cmake: the static library's
#                                exported target names the imported targets
#   FP_COMPRESSION_PC_REQUIRES   feedprobe.pc's Requires.private
#   FP_COMPRESSION_PC_LIBS       feedprobe.pc's Libs.private (libbz2 has no
#                                pkg-config file in Debian)
#   FP_COMPRESSION_DEB_DEPENDS   the Debian -dev packages that
#                                libfeedprobe-dev depends on
#   FP_COMPRESSION_MISSING       the formats not found (a cache entry, for
#                                scripts that compare builds)
set(FP_COMPRESSION_LIBRARIES "")
set(FP_COMPRESSION_DEFINITIONS "")
set(FP_COMPRESSION_FIND_DEPENDENCIES "")
set(FP_COMPRESSION_PC_REQUIRES "")
set(FP_COMPRESSION_PC_LIBS "")
set(FP_COMPRESSION_DEB_DEPENDS "")
set(fp_missing "")
set(fp_missing_formats "")

find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  list(APPEND FP_COMPRESSION_LIBRARIES ZLIB::ZLIB)
  list(APPEND FP_COMPRESSION_DEFINITIONS FP_HAVE_ZLIB)
  string(APPEND FP_COMPRESSION_FIND_DEPENDENCIES "find_dependency(ZLIB)\n")
  list(APPEND FP_COMPRESSION_PC_REQUIRES zlib)
  list(APPEND FP_COMPRESSION_DEB_DEPENDS zlib1g-dev)
else()
  list(APPEND fp_missing "gzip (zlib, Debian: zlib1g-dev)")
  list(APPEND fp_missing_formats gzip)
endif()

find_package(LibLZMA QUIET)
if(LIBLZMA_FOUND)
  list(APPEND FP_COMPRESSION_LIBRARIES LibLZMA::LibLZMA)
  list(APPEND FP_COMPRESSION_DEFINITIONS FP_HAVE_LZMA)
  string(APPEND FP_COMPRESSION_FIND_DEPENDENCIES "find_dependency(LibLZMA)\n")
  list(APPEND FP_COMPRESSION_PC_REQUIRES liblzma)
  list(APPEND FP_COMPRESSION_DEB_DEPENDS liblzma-dev)
else()
  list(APPEND fp_missing "xz (liblzma, Debian: liblzma-dev)")
  list(APPEND fp_missing_formats xz)
endif()

find_package(BZip2 QUIET)
if(BZIP2_FOUND)
  list(APPEND FP_COMPRESSION_LIBRARIES BZip2::BZip2)
  list(APPEND FP_COMPRESSION_DEFINITIONS FP_HAVE_BZIP2)
  string(APPEND FP_COMPRESSION_FIND_DEPENDENCIES "find_dependency(BZip2)\n")
  list(APPEND FP_COMPRESSION_PC_LIBS -lbz2)
  list(APPEND FP_COMPRESSION_DEB_DEPENDS libbz2-dev)
else()
  list(APPEND fp_missing "bzip2 (libbz2, Debian: libbz2-dev)")
  list(APPEND fp_missing_formats bzip2)
endif()

# libzstd-dev installs a CMake package (zstd::libzstd_shared and _static).
find_package(zstd CONFIG QUIET)
if(TARGET zstd::libzstd_shared)
  set(fp_zstd zstd::libzstd_shared)
elseif(TARGET zstd::libzstd_static)
  set(fp_zstd zstd::libzstd_static)
else()
  set(fp_zstd "")
endif()
if(fp_zstd)
  list(APPEND FP_COMPRESSION_LIBRARIES ${fp_zstd})
  list(APPEND FP_COMPRESSION_DEFINITIONS FP_HAVE_ZSTD)
  string(APPEND FP_COMPRESSION_FIND_DEPENDENCIES "find_dependency(zstd CONFIG)\n")
  list(APPEND FP_COMPRESSION_PC_REQUIRES libzstd)
  list(APPEND FP_COMPRESSION_DEB_DEPENDS libzstd-dev)
else()
  list(APPEND fp_missing "zstd (libzstd, Debian: libzstd-dev)")
  list(APPEND fp_missing_formats zstd)
endif()

if(fp_missing)
  list(JOIN fp_missing ", " fp_missing)
  message(STATUS "Compressed captures: not read without ${fp_missing}")
endif()
set(FP_COMPRESSION_MISSING "${fp_missing_formats}" CACHE INTERNAL
    "Compression formats that this build cannot read")
list(JOIN FP_COMPRESSION_PC_REQUIRES " " FP_COMPRESSION_PC_REQUIRES)
list(JOIN FP_COMPRESSION_PC_LIBS " " FP_COMPRESSION_PC_LIBS)
list(JOIN FP_COMPRESSION_DEB_DEPENDS ", " FP_COMPRESSION_DEB_DEPENDS)
unset(fp_missing)
unset(fp_missing_formats)
unset(fp_zstd)
