# Every third-party library the project uses, found once; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Cups REQUIRED)
# Pictures (logos, report images): libjpeg with its own error manager and libpng.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
# libzip's CMake config is broken on Debian 12: pkg-config only.
pkg_check_modules(ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(P11 REQUIRED IMPORTED_TARGET libp11)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(XMLSEC REQUIRED IMPORTED_TARGET xmlsec1-openssl)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-pdf cairo-png)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# cpp-httplib (the tests' local servers) is a compiled library: its defines must match the build, or
# SSLServer's layout differs.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(QVD_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # The SQL tests talk to a private PostgreSQL server through libpq.
  pkg_check_modules(PQ REQUIRED IMPORTED_TARGET libpq)
endif()
if(QVD_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
