# Every external package the tree builds against, found once, here. What is
# missing is listed in one fatal message rather than one failure at a time;
# scripts/install-deps.sh installs all of it.
#
# Targets: Threads::Threads, GTest::*, OpenSSL::Crypto,
# nlohmann_json::nlohmann_json, CURL::libcurl, ZLIB::ZLIB, BZip2::BZip2,
# SQLite::SQLite3, tarnel_onnxruntime, and PkgConfig::<NAME> for ICU_UC,
# ONIGURUMA, LIBZIP, LIBZSTD, WEBKIT, QPDF, PCRE2, BROTLI, HTTPLIB, GDK3, XTST.

set(tarnel_missing)

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "Missing build dependency: pkg-config. Run scripts/install-deps.sh")
endif()

# find_package(<name>) for each "name" (the text listed when missing).
macro(tarnel_find_package name shown)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    list(APPEND tarnel_missing "${shown}")
  endif()
endmacro()

# pkg-config modules under one prefix: PkgConfig::<prefix>.
macro(tarnel_find_modules prefix)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    foreach(module ${ARGN})
      pkg_check_modules(tarnel_probe_${module} QUIET ${module})
      if(NOT tarnel_probe_${module}_FOUND)
        list(APPEND tarnel_missing "${module}")
      endif()
    endforeach()
  endif()
endmacro()

tarnel_find_package(Threads "threads")
tarnel_find_package(GTest "GoogleTest (googletest)")
tarnel_find_package(OpenSSL "OpenSSL (libssl-dev)" COMPONENTS Crypto)
tarnel_find_package(nlohmann_json "nlohmann-json3-dev")
tarnel_find_package(CURL "libcurl")
tarnel_find_package(ZLIB "zlib")
tarnel_find_package(BZip2 "bzip2")
tarnel_find_package(SQLite3 "sqlite3")

tarnel_find_modules(ICU_UC icu-uc)
tarnel_find_modules(ONIGURUMA oniguruma)
tarnel_find_modules(LIBZIP libzip)
tarnel_find_modules(LIBZSTD libzstd)
tarnel_find_modules(WEBKIT gtk+-3.0 webkit2gtk-4.1)
tarnel_find_modules(QPDF libqpdf)
tarnel_find_modules(PCRE2 libpcre2-8)
tarnel_find_modules(BROTLI libbrotlienc libbrotlidec)
# Only the tests and their helper tools use these.
tarnel_find_modules(HTTPLIB cpp-httplib)
tarnel_find_modules(GDK3 gdk-3.0)
tarnel_find_modules(XTST xtst x11)

# The prebuilt ONNX Runtime fetched by scripts/deps.d/10-onnxruntime.sh.
set(TARNEL_ORT_ROOT ${CMAKE_SOURCE_DIR}/third_party/onnxruntime)
if(EXISTS ${TARNEL_ORT_ROOT}/lib/libonnxruntime.so.1 AND EXISTS ${TARNEL_ORT_ROOT}/include/onnxruntime_c_api.h)
  add_library(tarnel_onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(tarnel_onnxruntime PROPERTIES
    IMPORTED_LOCATION ${TARNEL_ORT_ROOT}/lib/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${TARNEL_ORT_ROOT}/include)
else()
  list(APPEND tarnel_missing "ONNX Runtime in ${TARNEL_ORT_ROOT}")
endif()

if(tarnel_missing)
  list(JOIN tarnel_missing ", " tarnel_missing_text)
  message(FATAL_ERROR "Missing build dependencies: ${tarnel_missing_text}. Run scripts/install-deps.sh")
endif()
