#!/usr/bin/env bash
# Cross-builds every library the Windows program and its tests link, statically, from Debian 12's
# own source packages, into a cache outside the checkout:
#   ${QUARROW_DEPS_CACHE:-/var/cache/quarrow}/win64-<key>
# The key covers the source package versions apt offers, this script, the files it uses and the
# cross compiler, so a second run (CI included) reuses the folder and a change rebuilds it.
# Libraries build side by side where their order allows; progress goes to standard error, the
# prefix's path alone to standard output. The prefix is built in a temporary folder and renamed
# only once everything is in it, so a failed or interrupted run leaves nothing a later run takes
# for complete.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache_root=${QUARROW_DEPS_CACHE:-/var/cache/quarrow}
host=x86_64-w64-mingw32
jobs=$(nproc)

say() { printf 'win64 deps: %s\n' "$*" >&2; }

# Source package, then the libraries built from it.
packages=(zlib bzip2 libzstd pcre2 libffi glib2.0 gmime openssl curl libarchive freetype glfw3
          googletest nlohmann-json3 cpp-httplib)

"$root/scripts/deb-src.sh"

# The version apt would fetch for each package (needs only the package lists, no download), with
# the escapes of its file name undone ("3.0.22-1~deb12u2", not "3.0.22-1%7edeb12u2").
candidate_version() {
    apt-get source --print-uris -qq "$1" 2>/dev/null | grep -o "[^ ]*\.dsc" | head -n 1 |
        sed -E 's/^[^_]*_//; s/\.dsc$//; s/%2[bB]/+/g; s/%7[eE]/~/g; s/%3[aA]/:/g'
}
key_input=$(
    for package in "${packages[@]}"; do printf '%s %s\n' "$package" "$(candidate_version "$package")"; done
    sha256sum "$here/build-deps.sh" "$here/iconv.h" "$here/libintl.h" "$here/libintl.c" \
        "$root/cmake/mingw-w64-x86_64.cmake" | cut -d' ' -f1
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)
if grep -qE '^[^ ]+ $' <<<"$key_input"; then
    say "apt knows no source for: $(grep -E '^[^ ]+ $' <<<"$key_input" | tr -d ' ' | tr '\n' ' ')"
    exit 1
fi
key=$(sha256sum <<<"$key_input" | cut -c1-16)
prefix="$cache_root/win64-$key"
if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
# One build per key at a time; a second caller waits and then finds the finished prefix.
exec 9>"$cache_root/win64-$key.lock"
flock 9
if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
fi
for stale in "$cache_root"/.win64-"$key".*; do [[ -e "$stale" ]] && rm -rf "$stale"; done

work=$(mktemp -d "$cache_root/.win64-$key.XXXXXX")
trap 'rm -rf "$work"' EXIT
P="$work/prefix"
mkdir -p "$P/bin" "$P/include" "$P/lib/pkgconfig" "$work/src" "$work/logs" "$work/state"
printf '%s\n' "$key_input" >"$work/key-input.txt"
say "building into $prefix (logs in $work/logs while it runs)"

export PKG_CONFIG_LIBDIR="$P/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres \
    WINDRES=$host-windres STRIP=$host-strip
export CPPFLAGS="-I$P/include -D_WIN32_WINNT=0x0601 -DWINVER=0x0601" LDFLAGS="-L$P/lib"
# Source file names that the libraries keep as text (assertions, g_return_if_fail) name their
# folder inside the build, not this machine's temporary folder.
export CFLAGS="-O2 -fmacro-prefix-map=$work/=" CXXFLAGS="-O2 -fmacro-prefix-map=$work/="
configure_args=(--host=$host --prefix="$P" --disable-shared --enable-static)
cmake_args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DQUARROW_WIN64_PREFIX="$P"
            -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
            -DCMAKE_INSTALL_LIBDIR=lib)

# The pkg-config the Windows build uses: only this prefix, static link lines. It finds the prefix
# from its own place, so the folder may be renamed.
cat >"$P/bin/pkg-config" <<'EOF'
#!/bin/sh
prefix=$(cd "$(dirname "$0")/.." && pwd)
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="" \
    exec pkg-config --static --define-prefix "$@"
EOF
chmod +x "$P/bin/pkg-config"

# Unpacks a source package with Debian's patches into $work/src/<package> and records its version.
# When the newest version cannot be fetched (a mirror behind its package lists), older ones that
# apt still lists are tried in turn.
fetch() {
    local package=$1 dest="$work/src/$1"
    mkdir -p "$dest"
    (cd "$dest" && apt-get source -qq "$package" >&2) || {
        local version
        for version in $(apt-cache showsrc --only-source "$package" | sed -n 's/^Version: //p' | sort -rV); do
            rm -rf "${dest:?}"/*
            (cd "$dest" && apt-get source -qq "$package=$version" >&2) && break
        done
    }
    local dsc
    dsc=$(find "$dest" -maxdepth 1 -name '*.dsc' | head -n 1)
    [[ -n "$dsc" ]] || { echo "no source of $package" >&2; return 1; }
    basename "$dsc" .dsc >"$work/state/$package.version"
    find "$dest" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

build_zlib() {
    local src; src=$(fetch zlib)
    # Debian's source leaves out zlib's Windows makefiles; the library is these files alone.
    local objects=() name
    for name in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
        trees uncompr zutil; do
        $CC $CFLAGS $CPPFLAGS -c "$src/$name.c" -o "$src/$name.o"
        objects+=("$src/$name.o")
    done
    $AR rcs "$P/lib/libz.a" "${objects[@]}"
    install -m644 "$src/zlib.h" "$src/zconf.h" "$P/include/"
    cat >"$P/lib/pkgconfig/zlib.pc" <<EOF
prefix=$P
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_bzip2() {
    local src; src=$(fetch bzip2)
    make -C "$src" -j"$jobs" libbz2.a CC="$CC" AR="$AR" RANLIB="$RANLIB" CFLAGS="$CFLAGS -D_FILE_OFFSET_BITS=64"
    install -m644 "$src/libbz2.a" "$P/lib/"
    install -m644 "$src/bzlib.h" "$P/include/"
}

cmake_build() { # source folder, then cmake options
    local src=$1
    shift
    cmake -S "$src" -B "$src/build-win64" "${cmake_args[@]}" "$@"
    cmake --build "$src/build-win64" -j"$jobs"
    cmake --install "$src/build-win64"
}

build_libzstd() {
    local src; src=$(fetch libzstd)
    cmake_build "$src/build/cmake" -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
    [[ -f "$P/lib/libzstd.a" ]] || cp "$P/lib/libzstd_static.a" "$P/lib/libzstd.a"
}

build_pcre2() {
    local src; src=$(fetch pcre2)
    (cd "$src" && ./configure "${configure_args[@]}" --disable-pcre2grep-libz --disable-pcre2grep-libbz2 \
        --disable-pcre2test-libreadline && make -j"$jobs" libpcre2-8.la && make install-libLTLIBRARIES \
        install-nodist_includeHEADERS install-pkgconfigDATA)
}

build_libffi() {
    local src; src=$(fetch libffi)
    (cd "$src" && ./configure "${configure_args[@]}" --disable-docs --disable-multi-os-directory &&
        make -j"$jobs" && make install)
}

build_libintl() {
    # GLib calls libintl for its messages' translations. GNU libintl reads them from files on the
    # user's machine; none ship with the program and none are to be read, so this one of our own
    # gives every message back unchanged (gettext's build, most of it a configure script, also
    # took minutes on the way to GLib and GMime).
    install -m644 "$here/libintl.h" "$P/include/libintl.h"
    $CC $CFLAGS -I"$here" -c "$here/libintl.c" -o "$work/libintl.o"
    $AR rcs "$P/lib/libintl.a" "$work/libintl.o"
}

build_glib2_0() {
    local src; src=$(fetch glib2.0)
    cat >"$work/meson-cross.txt" <<EOF
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$STRIP'
windres = '$RC'
pkgconfig = 'pkg-config'

[built-in options]
c_args = ['-I$P/include', '-D_WIN32_WINNT=0x0601', '-DWINVER=0x0601']
cpp_args = ['-I$P/include', '-D_WIN32_WINNT=0x0601', '-DWINVER=0x0601']
c_link_args = ['-L$P/lib']
cpp_link_args = ['-L$P/lib']

[properties]
pkg_config_libdir = '$P/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
    meson setup "$src/build-win64" "$src" --cross-file "$work/meson-cross.txt" --prefix "$P" --libdir lib \
        --buildtype release --default-library static --wrap-mode nodownload -Dtests=false -Dinstalled_tests=false \
        -Dnls=disabled -Dlibelf=disabled -Dman=false -Dgtk_doc=false -Dxattr=false
    # GLib on Windows keeps only the last two parts of its translations' folder (below its own
    # DLL's folder; a static GLib has none); the rest, this prefix, would stay in the program as text.
    sed -i 's|^#define GLIB_LOCALE_DIR .*|#define GLIB_LOCALE_DIR "/share/locale"|' "$src/build-win64/config.h"
    # The libraries alone, with their headers and pkg-config files: none of GLib's tools and
    # fuzzing programs, which the program neither links nor runs.
    ninja -C "$src/build-win64" -j"$jobs" glib/libglib-2.0.a gobject/libgobject-2.0.a gio/libgio-2.0.a \
        gmodule/libgmodule-2.0.a gthread/libgthread-2.0.a
    meson install -C "$src/build-win64" --no-rebuild --tags devel
}

build_gmime() {
    local src; src=$(fetch gmime)
    # The iconv header is GMime's alone (its own headers include it): it goes beside them, where
    # only GMime's users look, so nothing else takes it for a C library's.
    mkdir -p "$work/gmime-iconv"
    install -m644 "$here/iconv.h" "$work/gmime-iconv/iconv.h"
    # Debian's source has no generated configure script.
    (cd "$src" && touch ChangeLog && NOCONFIGURE=1 gtkdocize --copy >/dev/null && autoreconf -fi)
    # The charset name forms GMime would learn by running a program on Windows: its defaults
    # ("iso-8859-5" and the like) are what GLib's converter knows.
    # Its check for iconv_open links without the header, which maps the name onto GLib.
    # Its programs link against the static GLib, which needs the private libraries too.
    (cd "$src" && PKG_CONFIG="$P/bin/pkg-config" ac_cv_func_iconv_open=yes ac_cv_have_iconv_detect_h=no ./configure "${configure_args[@]}" --disable-crypto \
        --without-libidn --disable-introspection --disable-vala --disable-gtk-doc \
        CPPFLAGS="-I$work/gmime-iconv $CPPFLAGS -DGLIB_STATIC_COMPILATION -DGIO_STATIC_COMPILATION -DGOBJECT_STATIC_COMPILATION" &&
        make -C util -j"$jobs" && make -C gmime -j"$jobs" && make -C gmime install && make install-pkgconfigDATA)
    install -m644 "$here/iconv.h" "$P/include/gmime-3.0/iconv.h"
}

build_openssl() {
    local src; src=$(fetch openssl)
    # Nothing is loaded from files at run time: no-module builds the legacy provider (RC2 in older
    # PKCS#12 files) into libcrypto, and neither engines nor any other DSO exist (curl, the mail
    # socket and the PKCS#12 reading need none).
    # The folders compiled in, where the library looks for its configuration file, default roots,
    # engines and modules on the user's machine, are under OpenSSL's own Windows default, which
    # only administrators may write. Configure takes "C:/..." for a relative path under its
    # Unix-like mingw target and puts the prefix before it (C:\var\cache\... on Windows, a
    # folder any user may create), so the Makefile's variables are given to make instead.
    # OpenSSL's compiler flags stay in the library as text: no path in them, so no CPPFLAGS.
    local dir="C:/Program Files/Common Files/SSL"
    (cd "$src" && CPPFLAGS="" CFLAGS="-O2" ./Configure mingw64 no-shared no-module no-engine no-dso no-tests \
        --prefix="$P" --libdir=lib CC="$CC" AR="$AR" RANLIB="$RANLIB" RC="$RC" &&
        make -j"$jobs" build_libs OPENSSLDIR="$dir" ENGINESDIR="$dir/engines-3" MODULESDIR="$dir/ossl-modules" &&
        make install_dev)
}

build_curl() {
    local src; src=$(fetch curl)
    # CMake, not Debian's configure set-up: Debian's packaging patches only change the autotools
    # files for its GnuTLS and NSS variants.
    cmake_build "$src" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$P" \
        -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_SCHANNEL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_MANUAL=OFF \
        -DCURL_ZLIB=ON -DZLIB_ROOT="$P"
}

build_libarchive() {
    local src; src=$(fetch libarchive)
    # Windows file names ignore case, Linux ones do not: mingw's header is bcrypt.h.
    sed -i "s/\"Bcrypt.h\"/\"bcrypt.h\"/; s/\"Bcrypt\")/\"bcrypt\")/" "$src/CMakeLists.txt"
    sed -i 's/<Bcrypt.h>/<bcrypt.h>/' "$src/libarchive/"*.[ch]
    cmake -S "$src" -B "$src/build-win64" "${cmake_args[@]}" -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
        -DENABLE_CAT=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF \
        -DENABLE_LZO=OFF -DENABLE_LZ4=OFF -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
        -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ZSTD=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON \
        -DZLIB_ROOT="$P" -DBZIP2_INCLUDE_DIR="$P/include" -DBZIP2_LIBRARIES="$P/lib/libbz2.a" \
        -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false
    # (The emulator answers the one probe that wants to run a program, whether zlib was built
    # with the WINAPI calling convention: it was not. CMake 3.25 crashes on that probe without one.)
    # The static library alone (its build compiles every source a second time for the DLL), and
    # its two headers.
    cmake --build "$src/build-win64" -j"$jobs" --target archive_static
    install -m644 "$src/build-win64/libarchive/libarchive_static.a" "$P/lib/libarchive.a"
    install -m644 "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$P/include/"
    cat >"$P/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$P
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: libarchive
Description: multi-format archive and compression library
Version: $(sed -n 's/^#define[[:space:]]*ARCHIVE_VERSION_ONLY_STRING "\(.*\)"/\1/p' "$src/libarchive/archive.h")
Cflags: -I\${includedir} -DLIBARCHIVE_STATIC
Libs: -L\${libdir} -larchive
Libs.private: -lzstd -lbz2 -lz -lbcrypt
EOF
}

build_freetype() {
    local src; src=$(fetch freetype)
    # The prefix's zlib: without it FreeType compiles in a copy of its own, whose functions clash
    # with zlib's in a program that links both.
    cmake_build "$src" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_BROTLI=ON
}

build_glfw3() {
    local src; src=$(fetch glfw3)
    cmake_build "$src" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}

build_googletest() {
    local src; src=$(fetch googletest)
    cmake_build "$src" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
}

build_nlohmann_json3() {
    local src; src=$(fetch nlohmann-json3)
    cmake_build "$src" -DJSON_BuildTests=OFF -DJSON_Install=ON
}

build_cpp_httplib() { # one header, with OpenSSL, as the Linux package builds it
    local src; src=$(fetch cpp-httplib)
    install -m644 "$src/httplib.h" "$P/include/"
    cat >"$P/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$P
includedir=\${prefix}/include
Name: cpp-httplib
Description: header-only HTTP(S) server and client
Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$src/httplib.h")
Requires: openssl
Cflags: -I\${includedir} -DCPPHTTPLIB_OPENSSL_SUPPORT
Libs: -lws2_32 -lcrypt32
EOF
}

# Which libraries each one needs installed before it builds.
declare -A needs=(
    [zlib]="" [bzip2]="" [libzstd]="" [pcre2]="" [libffi]="" [libintl]="" [openssl]=""
    [glib2.0]="zlib pcre2 libffi libintl" [gmime]="glib2.0 zlib" [curl]="openssl zlib"
    [libarchive]="zlib bzip2 libzstd" [freetype]="zlib" [glfw3]="" [googletest]="" [nlohmann-json3]=""
    [cpp-httplib]="openssl"
)
# The longest builds first, so they start while the short ones fill the remaining cores.
order=(openssl libintl glib2.0 gmime curl libarchive pcre2 libffi zlib bzip2 libzstd freetype glfw3 googletest
       nlohmann-json3 cpp-httplib)

declare -A pid_of started_at
finished=() failed=()
is_finished() { [[ " ${finished[*]} " == *" $1 "* ]]; }
ready() {
    local need
    for need in ${needs[$1]}; do is_finished "$need" || return 1; done
}
launch() {
    local package=$1 function="build_${1//[.-]/_}"
    started_at[$package]=$SECONDS
    say "$package: started"
    (set -euo pipefail; "$function") >"$work/logs/$package.log" 2>&1 &
    pid_of[$package]=$!
}

all_start=$SECONDS
last_report=$SECONDS
pending=("${order[@]}")
while ((${#pending[@]})) || ((${#pid_of[@]})); do
    if ((${#failed[@]} == 0)); then
        still=()
        for package in "${pending[@]}"; do
            if ready "$package"; then launch "$package"; else still+=("$package"); fi
        done
        pending=("${still[@]}")
    fi
    for package in "${!pid_of[@]}"; do
        pid=${pid_of[$package]}
        kill -0 "$pid" 2>/dev/null && continue
        status=0
        wait "$pid" || status=$?
        unset "pid_of[$package]"
        took=$((SECONDS - started_at[$package]))
        if ((status == 0)); then
            finished+=("$package")
            say "$package: done in ${took}s ($(cat "$work/state/$package.version" 2>/dev/null))"
        else
            failed+=("$package")
            say "$package: FAILED after ${took}s; the end of its log:"
            tail -n 40 "$work/logs/$package.log" >&2
            ((${#pid_of[@]})) && say "waiting for the builds still running: ${!pid_of[*]}"
        fi
    done
    if ((${#failed[@]})) && ((${#pid_of[@]} == 0)); then
        break
    fi
    if ((SECONDS - last_report >= 60)) && ((${#pid_of[@]})); then
        say "still building after $((SECONDS - all_start))s: ${!pid_of[*]}"
        last_report=$SECONDS
    fi
    sleep 1
done
if ((${#failed[@]})); then
    say "failed: ${failed[*]}; nothing was cached"
    exit 1
fi

# Absolute paths of the temporary folder become the final ones; libtool archives are not needed.
find "$P" -name '*.la' -delete
grep -rlI --null "$P" "$P/lib/pkgconfig" "$P/lib/cmake" "$P/bin" 2>/dev/null | xargs -0 -r sed -i "s#$P#$prefix#g"
{
    cat "$work/key-input.txt"
    echo "built:"
    cat "$work/state/"*.version
} >"$P/versions.txt"
touch "$P/.complete"
mv "$P" "$prefix"
say "all libraries built in $((SECONDS - all_start))s: $prefix"
echo "$prefix"
