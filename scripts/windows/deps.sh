# The recipes of scripts/windows/build-deps: for each library, pkgs_NAME prints
# its Debian source packages and build_NAME builds and installs it into $prefix.
# A change to a recipe rebuilds that library (its digest is part of the stamp).

recipe_digest() { { declare -f "pkgs_$1"; declare -f "build_$1"; } | sha256sum | cut -c1-12; }

# ---- Qt: qtbase only (Core, Gui, Widgets, Network, Concurrent, Test) ----
pkgs_qtbase() { echo qt6-base; }
build_qtbase() {
  local s host_ver
  s=$(unpack qt6-base)
  host_ver=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  [ "$host_ver" = "$(source_version qt6-base)" ] ||
    { echo "the host Qt tools ($host_ver) must be the version that is cross-built ($(source_version qt6-base))"; return 1; }
  # Debian's source leaves out the Wacom tablet headers (licence); Wine's LGPL
  # headers declare the same interface.
  if [ ! -f "$s/src/3rdparty/wintab/wintab.h" ]; then
    local t; t=$(mktemp -d)
    (cd "$t" && chmod 755 . && apt-get download -qq libwine-dev && dpkg -x libwine-dev_*.deb x)
    mkdir -p "$s/src/3rdparty/wintab"
    cp "$t"/x/usr/include/wine/wine/windows/pktdef.h "$s/src/3rdparty/wintab/"
    # Wine's own winnt.h names the A/W type pairs with a macro MinGW spells
    # differently; Wacom's header defines API, which Qt's tablet code uses.
    { printf '#ifndef DECL_WINELIB_TYPE_AW\n#define DECL_WINELIB_TYPE_AW(type) typedef __MINGW_NAME_AW(type) type;\n#endif\n'
      printf '#ifndef API\n#define API WINAPI\n#endif\n'
      cat "$t"/x/usr/include/wine/wine/windows/wintab.h; } > "$s/src/3rdparty/wintab/wintab.h"
    rm -rf "$t"
  fi
  rm -rf "$bld/qtbase"; mkdir -p "$bld/qtbase"
  (cd "$bld/qtbase" && "$s/configure" -prefix "$prefix" -release -shared \
      -xplatform win32-g++ -device-option CROSS_COMPILE=$host- -qt-host-path /usr \
      -nomake examples -nomake tests -no-dbus -no-icu -no-opengl -no-feature-vulkan \
      -no-feature-sql -no-feature-printsupport -qt-zlib -qt-libpng -qt-libjpeg \
      -qt-freetype -qt-harfbuzz -qt-pcre -qt-doubleconversion -no-feature-zstd \
      -no-openssl -schannel \
      -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKOV_WINDOWS_DEPS="$prefix" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  cmake --build "$bld/qtbase" -j"$jobs"
  cmake --install "$bld/qtbase"
}

# Qt's TIFF and WebP plug-ins (the Linux package gets them from
# qt6-image-formats-plugins), with the libtiff and libwebp of Qt's source.
pkgs_qtimageformats() { echo qt6-imageformats qt6-base; }
build_qtimageformats() {
  local s; s=$(unpack qt6-imageformats)
  cmake_build qtimageformats "$s" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DFEATURE_system_tiff=OFF -DFEATURE_system_webp=OFF -DFEATURE_jasper=OFF -DFEATURE_mng=OFF \
    -DFEATURE_system_zlib=OFF
}

# ---- TLS and downloads: OpenSSL for digests, curl on Windows' own TLS (Schannel) ----
pkgs_openssl() { echo openssl; }
build_openssl() {
  local s; s=$(unpack openssl)
  rm -rf "$bld/openssl"; mkdir -p "$bld/openssl"
  (cd "$bld/openssl" && perl "$s/Configure" mingw64 --cross-compile-prefix=$host- \
      --prefix="$prefix" --libdir=lib shared no-tests &&
   make -j"$jobs" && make install_sw)
}

pkgs_curl() { echo curl; }
build_curl() {
  local s; s=$(unpack curl)
  cmake_build curl "$s" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_ZLIB=ON
}

# ---- header-only and small libraries ----
pkgs_googletest() { echo googletest; }
build_googletest() {
  local s; s=$(unpack googletest)
  cmake_build googletest "$s" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
}

pkgs_nlohmann-json() { echo nlohmann-json3; }
build_nlohmann-json() {
  local s; s=$(unpack nlohmann-json3)
  cmake_build nlohmann-json "$s" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

pkgs_clipper() { echo libpolyclipping; }
build_clipper() {
  local s; s=$(unpack libpolyclipping)
  cmake_build clipper "$s/cpp" -DBUILD_SHARED_LIBS=OFF
}

# ---- protobuf (static, the library only: the host's protoc of the same version generates) ----
pkgs_protobuf() { echo protobuf; }
build_protobuf() {
  local s; s=$(unpack protobuf)
  cmake_build protobuf "$s" -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF
}

# ONNX's protobuf classes, generated from the onnx.proto that libonnx-dev installs
# (the onnx source package is not needed for them), as a static library with a
# CMake package of the same name and target as Debian's (ONNX, onnx_proto).
pkgs_onnx-proto() { echo protobuf deb:libonnx-dev deb:protobuf-compiler; }
build_onnx-proto() {
  local protoc_ver lib_ver w="$bld/onnx-proto"
  protoc_ver=$(protoc --version | awk '{print $2}')
  lib_ver=$(sed -n 's/^#define GOOGLE_PROTOBUF_VERSION \([0-9]*\)/\1/p' "$prefix/include/google/protobuf/stubs/common.h")
  [ "$lib_ver" = "$(echo "$protoc_ver" | awk -F. '{printf "%d%03d%03d", $1, $2, $3}')" ] ||
    { echo "protoc $protoc_ver does not match the cross-built protobuf ($lib_ver)"; return 1; }
  rm -rf "$w"; mkdir -p "$w/src/onnx" "$w/gen"
  cp /usr/include/onnx/onnx.proto "$w/src/onnx/"
  protoc -I"$w/src" --cpp_out="$w/gen" "$w/src/onnx/onnx.proto"
  cat > "$w/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(onnx_proto CXX)
find_package(Protobuf CONFIG REQUIRED)
add_library(onnx_proto STATIC gen/onnx/onnx.pb.cc)
target_include_directories(onnx_proto PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/gen> $<INSTALL_INTERFACE:include>)
target_compile_definitions(onnx_proto PUBLIC ONNX_NAMESPACE=onnx)
target_link_libraries(onnx_proto PUBLIC protobuf::libprotobuf)
install(TARGETS onnx_proto EXPORT ONNXTargets ARCHIVE DESTINATION lib)
install(FILES gen/onnx/onnx.pb.h src/onnx/onnx.proto /usr/include/onnx/onnx_pb.h DESTINATION include/onnx)
install(EXPORT ONNXTargets DESTINATION lib/cmake/ONNX)
file(WRITE ${CMAKE_BINARY_DIR}/ONNXConfig.cmake
  "include(CMakeFindDependencyMacro)\nfind_dependency(Protobuf CONFIG)\ninclude(\${CMAKE_CURRENT_LIST_DIR}/ONNXTargets.cmake)\n")
install(FILES ${CMAKE_BINARY_DIR}/ONNXConfig.cmake DESTINATION lib/cmake/ONNX)
CM
  cmake_build onnx-proto-build "$w"
}

# ---- geometry and image processing ----
pkgs_geos() { echo geos; }
build_geos() {
  local s; s=$(unpack geos)
  cmake_build geos "$s" -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_DOCUMENTATION=OFF \
    -DBUILD_GEOSOP=OFF -DBUILD_SHARED_LIBS=ON
}

# OpenCV: only the modules the program uses, with OpenCV's own pthreads pool
# as the parallel back end (winpthreads), so setNumThreads is honoured as on Linux.
# OpenCV looks for pthread.h on Unix only, so its presence is stated here.
pkgs_opencv() { echo opencv; }
build_opencv() {
  local s; s=$(unpack opencv)
  cmake_build opencv "$s" -DBUILD_LIST=core,imgproc,imgcodecs -DBUILD_SHARED_LIBS=ON \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF \
    -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
    -DBUILD_ZLIB=OFF -DHAVE_PTHREAD=1 -DCMAKE_SHARED_LINKER_FLAGS=-pthread \
    -DWITH_QUIRC=OFF -DWITH_PTHREADS_PF=ON -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DWITH_IPP=OFF \
    -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_CUDA=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF \
    -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_VA=OFF -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF \
    -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_WIN32UI=OFF -DWITH_GTK=OFF -DWITH_QT=OFF \
    -DWITH_PNG=OFF -DWITH_JPEG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF \
    -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_IMGCODEC_HDR=OFF -DWITH_1394=OFF \
    -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_CREATE_DISTRIB=OFF -DOPENCV_BIN_INSTALL_PATH=bin \
    -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 \
    -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 -DOPENCV_3P_LIB_INSTALL_PATH=lib -DCPU_BASELINE=SSE3 -DCPU_DISPATCH=
}

# ---- MuPDF and the libraries it is built against ----
pkgs_freetype() { echo freetype; }
build_freetype() {
  local s; s=$(unpack freetype)
  cmake_build freetype "$s" -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}

pkgs_harfbuzz() { echo harfbuzz freetype; }
build_harfbuzz() {
  local s; s=$(unpack harfbuzz)
  cmake_build harfbuzz "$s" -DBUILD_SHARED_LIBS=OFF -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF \
    -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF
}

pkgs_libjpeg() { echo libjpeg-turbo; }
build_libjpeg() {
  local s; s=$(unpack libjpeg-turbo)
  cmake_build libjpeg "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DCMAKE_INSTALL_DOCDIR="$prefix/share/doc/libjpeg" -DCMAKE_INSTALL_MANDIR="$prefix/share/man"
}

pkgs_openjpeg() { echo openjpeg2; }
build_openjpeg() {
  local s; s=$(unpack openjpeg2)
  cmake_build openjpeg "$s" -DBUILD_SHARED_LIBS=OFF -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_DOC=OFF
}

pkgs_jbig2dec() { echo jbig2dec; }
build_jbig2dec() {
  local s; s=$(unpack jbig2dec)
  rm -rf "$bld/jbig2dec"; cp -a "$s" "$bld/jbig2dec"
  # jbig2.h defines `inline` away for compilers without it; with MinGW's C
  # library, whose headers define extern inline functions, every object would
  # then carry its own copy of them. C99 has inline: the fallback goes.
  sed -i '/^#ifndef inline$/,/^#endif$/d' "$bld/jbig2dec/jbig2.h"
  grep -q 'define inline' "$bld/jbig2dec/jbig2.h" && return 1
  # The plain makefile of the source, library only (no autotools needed).
  (cd "$bld/jbig2dec" && make -f Makefile.unix -j"$jobs" CC=$host-gcc CFLAGS="-O2 -DHAVE_STDINT_H" \
      libjbig2dec.a && $host-ranlib libjbig2dec.a &&
   install -D -m644 libjbig2dec.a "$prefix/lib/libjbig2dec.a" &&
   install -D -m644 jbig2.h "$prefix/include/jbig2.h")
}

pkgs_lcms2() { echo lcms2; }
build_lcms2() {
  local s; s=$(unpack lcms2)
  rm -rf "$bld/lcms2"; cp -a "$s" "$bld/lcms2"
  (cd "$bld/lcms2" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --without-jpeg --without-tiff --without-zlib && make -j"$jobs" -C src && make -C src install &&
   make -C include install && mkdir -p "$prefix/lib/pkgconfig" && cp lcms2.pc "$prefix/lib/pkgconfig/")
}

pkgs_mujs() { echo mujs; }
build_mujs() {
  local s; s=$(unpack mujs)
  rm -rf "$bld/mujs"; cp -a "$s" "$bld/mujs"
  # The library only: its command-line shell needs readline.
  (cd "$bld/mujs" && make -j"$jobs" CC=$host-gcc AR=$host-ar build=release HAVE_READLINE=no \
      OUT=build/release build/release/libmujs.a &&
   install -D -m644 build/release/libmujs.a "$prefix/lib/libmujs.a" &&
   install -D -m644 mujs.h "$prefix/include/mujs.h")
}

# MuPDF (static, as Debian ships it) against the libraries above. Debian's
# source leaves out the third-party folder and the fonts; the fonts come from
# Debian's font packages, as Debian's own build takes them: the base 14 fonts
# (URW, whose OpenType files FreeType reads as MuPDF's CFF ones) and Droid Sans
# Fallback for CJK text without embedded fonts (TOFU_CJK_EXT leaves out the
# per-language Source Han fonts; TOFU the Noto fonts of other scripts). The program opens
# PDF only: the HTML and EPUB readers and the document writers are left out,
# and with them the HTML5 parser (gumbo), whose source the archive does not
# serve. ICC colour management is off, as in Debian's build (it needs lcms2mt).
pkgs_mupdf() { echo mupdf deb:fonts-urw-base35 deb:fonts-droid-fallback; }
build_mupdf() {
  local s w="$bld/mupdf" urw=/usr/share/fonts/opentype/urw-base35 n
  s=$(unpack mupdf)
  rm -rf "$w"; cp -a "$s" "$w"
  for n in NimbusMonoPS-Regular NimbusMonoPS-Italic NimbusMonoPS-Bold NimbusMonoPS-BoldItalic \
           NimbusSans-Regular NimbusSans-Italic NimbusSans-Bold NimbusSans-BoldItalic \
           NimbusRoman-Regular NimbusRoman-Italic NimbusRoman-Bold NimbusRoman-BoldItalic StandardSymbolsPS; do
    cp "$urw/$n.otf" "$w/resources/fonts/urw/$n.cff"
  done
  cp "$urw/D050000L.otf" "$w/resources/fonts/urw/Dingbats.cff"
  cp /usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf "$w/resources/fonts/droid/"
  python3 "$here/patches/mupdf-without-html5.py" "$w/source/fitz/xml.c"
  local flags="-O2 -DTOFU -DTOFU_CJK_EXT -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_HTML=0 -DFZ_ENABLE_EPUB=0"
  flags+=" -DFZ_ENABLE_DOCX_OUTPUT=0 -DFZ_ENABLE_ODT_OUTPUT=0 -DFZ_ENABLE_OCR_OUTPUT=0"
  local make_args=(OS=mingw64-cross build=release prefix="$prefix" HAVE_OBJCOPY=no HAVE_X11=no HAVE_GLUT=no
    HAVE_CURL=no HAVE_LIBCRYPTO=no USE_TESSERACT=no USE_SYSTEM_LIBS=yes USE_SYSTEM_MUJS=yes
    USE_SYSTEM_LCMS2=yes XCFLAGS="$flags"
    SYS_FREETYPE_CFLAGS="-I$prefix/include/freetype2" SYS_HARFBUZZ_CFLAGS="-I$prefix/include/harfbuzz"
    SYS_LIBJPEG_CFLAGS="-I$prefix/include" SYS_OPENJPEG_CFLAGS="-I$prefix/include/openjpeg-2.5 -DOPJ_STATIC"
    SYS_JBIG2DEC_CFLAGS="-I$prefix/include" SYS_MUJS_CFLAGS="-I$prefix/include"
    SYS_LCMS2_CFLAGS="-I$prefix/include" SYS_ZLIB_CFLAGS= SYS_GUMBO_CFLAGS=)
  (cd "$w" && make generate && make -j"$jobs" "${make_args[@]}" libs &&
   make "${make_args[@]}" install-libs)
  mkdir -p "$prefix/lib/pkgconfig"
  # Static archives: the file names every library they need, in link order.
  cat > "$prefix/lib/pkgconfig/mupdf.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: mupdf
Description: MuPDF (PDF only, static, cross-built for Windows)
Version: $(sed -n 's/^#define FZ_VERSION "\(.*\)"/\1/p' "$w/include/mupdf/fitz/version.h")
Cflags: -I\${includedir}
Libs: -L\${libdir} -lmupdf -lmupdf-third -lmujs -lopenjp2 -ljbig2dec -ljpeg -lharfbuzz -lfreetype -llcms2 -lz
PC
}
