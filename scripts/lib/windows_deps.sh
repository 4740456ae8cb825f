#!/usr/bin/env bash
# The libraries the Windows build links statically (Boost.Log/Filesystem/Thread, OpenSSL, libcurl,
# zlib, GoogleTest, nlohmann-json), cross-built with MinGW from Debian's own source packages once
# into a cache outside the clone, which later builds and CI on the same machine reuse.
#   source scripts/lib/windows_deps.sh && ensure_windows_deps   exports QUARN_WINDOWS_DEPS
#   scripts/lib/windows_deps.sh                                 prints the prefix
# The prefix holds include/, lib/ and lib/cmake/; QUARN_WINDOWS_DEPS_CACHE moves the cache from
# /var/cache/quarn-setup-windows. Each prefix is named after a hash of what went into it (the
# source packages' versions, the compiler, this script), so a change to any of them builds anew.
# Runs as root on Debian 12, after install_windows_packages.

windows_deps_script="$(realpath "${BASH_SOURCE[0]}")"
windows_deps_sources=(boost1.74 openssl curl)
windows_deps_binaries=(googletest nlohmann-json3-dev libz-mingw-w64-dev libboost1.74-tools-dev)
windows_deps_host=x86_64-w64-mingw32
windows_deps_sysroot=/usr/x86_64-w64-mingw32

ensure_windows_deps() {
    QUARN_WINDOWS_DEPS="$(windows_deps_prefix)"
    export QUARN_WINDOWS_DEPS
}

# Prints the prefix, building it first when this machine has none for the current key. Two runs at
# once take turns on the cache's lock, so the second finds what the first built.
windows_deps_prefix() (
    set -euo pipefail
    local root="${QUARN_WINDOWS_DEPS_CACHE:-/var/cache/quarn-setup-windows}" key
    mkdir -p "$root"
    exec 9>"$root/.lock"
    flock 9
    enable_debian_sources
    key="$(windows_deps_key)"
    # A run killed half way leaves only its scratch folder behind: the prefix appears by one rename
    # once it is whole.
    rm -rf "$root"/.build.*
    if [ ! -d "$root/$key" ]; then
        build_windows_deps "$root" "$key"
    fi
    remove_other_windows_deps "$root" "$key"
    echo "$root/$key"
)

# apt-get source needs deb-src entries; Debian's images name only deb. They are added beside the
# machine's own, for the same archives and suites, once.
enable_debian_sources() {
    local own=/etc/apt/sources.list.d/quarn-setup-deb-src
    local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
    if grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${lists[@]}"; then
        return 0
    fi
    local codename
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    deb822_source_entries "$codename" /etc/apt/sources.list.d/*.sources >"$own.sources"
    one_line_source_entries "$codename" /etc/apt/sources.list /etc/apt/sources.list.d/*.list >"$own.list"
    [ -s "$own.sources" ] || rm -f "$own.sources"
    [ -s "$own.list" ] || rm -f "$own.list"
    echo "Windows dependencies: added deb-src entries, updating apt's lists" >&2
    apt-get update -qq
}

# The deb stanzas whose suites are this release's, as deb-src stanzas.
deb822_source_entries() {
    local codename="$1"
    shift
    [ $# -gt 0 ] && [ -e "$1" ] || return 0
    awk -v codename="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
        /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Enabled:[[:space:]]*no/ {
            if (match($0, /(^|\n)Suites:[^\n]*/) == 0) next
            suites = substr($0, RSTART, RLENGTH)
            if (suites !~ "[[:space:]]" codename "(-[a-z]+)?([[:space:]]|$)") next
            sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
            sub(/^\n/, "")
            print
        }' "$@"
}

# The one-line deb entries of this release, as deb-src entries.
one_line_source_entries() {
    local codename="$1"
    shift
    sed -nE "s/^[[:space:]]*deb[[:space:]]+(.*[[:space:]]${codename}(-[a-z]+)?[[:space:]].*)$/deb-src \\1/p" \
        "$@" 2>/dev/null || true
}

# The versions of a source package that apt's local lists offer, newest first: a warm run asks no
# server.
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null |
        awk -v name="$1" '/^Package:/ { ours = ($2 == name) } ours && /^Version:/ { print $2 }' |
        sort -V -r -u
}

windows_deps_key() {
    local package version
    {
        for package in "${windows_deps_sources[@]}"; do
            version="$(source_versions "$package" | head -n 1)"
            if [ -z "$version" ]; then
                # deb-src entries the machine had, but whose lists were never fetched.
                apt-get update -qq
                version="$(source_versions "$package" | head -n 1)"
            fi
            [ -n "$version" ] || { echo "No source package $package in apt's lists" >&2; return 1; }
            echo "$package $version"
        done
        dpkg-query -W -f='${Package} ${Version}\n' "${windows_deps_binaries[@]}"
        "$windows_deps_host-g++-posix" --version
        cat "$windows_deps_script"
    } | sha256sum | cut -c1-12
}

build_windows_deps() {
    local root="$1" key="$2" started=$SECONDS
    local scratch
    scratch="$(mktemp -d "$root/.build.$key.XXXXXX")"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/src" "$scratch/logs" "$scratch/prefix/include" "$scratch/prefix/lib/cmake"
    windows_deps_step "$scratch" sources fetch_sources "$scratch"
    windows_deps_step "$scratch" zlib copy_zlib "$scratch/prefix"
    windows_deps_step "$scratch" nlohmann-json copy_nlohmann_json "$scratch/prefix"
    windows_deps_step "$scratch" boost build_boost "$scratch" "$scratch/prefix"
    windows_deps_step "$scratch" openssl build_openssl "$scratch" "$scratch/prefix"
    windows_deps_step "$scratch" curl build_curl "$scratch" "$scratch/prefix"
    windows_deps_step "$scratch" googletest build_googletest "$scratch" "$scratch/prefix"
    strip_windows_deps "$scratch/prefix"
    mv -T "$scratch/prefix" "$root/$key"
    rm -rf "$scratch"
    trap - EXIT
    echo "Windows dependencies: built into $root/$key in $((SECONDS - started)) s" \
        "($(du -sh "$root/$key" | cut -f1))" >&2
}

remove_other_windows_deps() {
    local root="$1" key="$2" folder
    for folder in "$root"/*; do
        if [ -d "$folder" ] && [ "$(basename "$folder")" != "$key" ]; then
            echo "Windows dependencies: removing the outdated $folder" >&2
            rm -rf "$folder"
        fi
    done
}

# Runs one step with set -e in force (a step run inside `if` or `||` would have it switched off),
# its output in a log that is shown when it fails.
windows_deps_step() {
    local scratch="$1" name="$2" started=$SECONDS status
    shift 2
    echo "Windows dependencies: $name..." >&2
    set +e
    (
        set -euo pipefail
        "$@"
    ) >"$scratch/logs/$name.log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$scratch/logs/$name.log" >&2
        echo "Windows dependencies: $name failed ($status)" >&2
        return "$status"
    fi
    echo "Windows dependencies: $name took $((SECONDS - started)) s" >&2
}

windows_deps_jobs() {
    echo "${QUARN_WINDOWS_DEPS_JOBS:-$(nproc)}"
}

# The key names the newest version the lists offer; when an archive lists a version before its
# files are all there, the next older one is built, and versions.txt in the prefix says which.
fetch_sources() {
    local scratch="$1" package
    cd "$scratch/src"
    for package in "${windows_deps_sources[@]}"; do
        fetch_source "$package" >>"$scratch/prefix/versions.txt"
    done
    rm -f ./*.tar.* ./*.dsc ./*.asc
}

fetch_source() {
    local package="$1" version
    for version in $(source_versions "$package"); do
        # apt fetches as root here: its warning that the _apt user cannot reach the folder is fine.
        if apt-get source -qq "$package=$version" >&2; then
            echo "$package $version"
            return 0
        fi
        echo "$package $version could not be fetched, trying the one before" >&2
    done
    return 1
}

copy_zlib() {
    cp "$windows_deps_sysroot/lib/libz.a" "$1/lib/"
    cp "$windows_deps_sysroot/include/zlib.h" "$windows_deps_sysroot/include/zconf.h" "$1/include/"
}

# Header-only. Debian's own CMake files point at /usr/include, which a cross build must never
# search, so the prefix carries a config of its own.
copy_nlohmann_json() {
    local prefix="$1" config="$1/lib/cmake/nlohmann_json"
    cp -a /usr/include/nlohmann "$prefix/include/"
    mkdir -p "$config"
    cp /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake "$config/"
    cat >"$config/nlohmann_jsonConfig.cmake" <<'EOF'
get_filename_component(_nlohmann_json_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_json_prefix}/include")
endif()
unset(_nlohmann_json_prefix)
EOF
}

# b2 comes from Debian's libboost1.74-tools-dev: Debian's source leaves out the engine's generated
# grammar, so building b2 would need bison and half a minute.
build_boost() {
    local scratch="$1" prefix="$2"
    cd "$scratch"/src/boost1.74-*/
    cat >"$scratch/boost-user-config.jam" <<EOF
using gcc : mingw : $windows_deps_host-g++-posix :
    <archiver>$windows_deps_host-ar <ranlib>$windows_deps_host-ranlib <rc>$windows_deps_host-windres ;
EOF
    # stage, not install: install copies every header one by one, ten times slower.
    b2 -j"$(windows_deps_jobs)" -q -d1 --ignore-site-config \
        --user-config="$scratch/boost-user-config.jam" --build-dir="$scratch/boost-build" \
        --stagedir="$prefix" --layout=system --disable-icu \
        --with-log --with-filesystem --with-thread \
        toolset=gcc-mingw target-os=windows threadapi=win32 address-model=64 architecture=x86 \
        link=static runtime-link=static variant=release \
        stage
    # stage links the headers into boost/ of the source tree, and its CMake files point there.
    cp -RL boost "$prefix/include/boost"
    sed -i 's|^get_filename_component(_BOOST_INCLUDEDIR .*|get_filename_component(_BOOST_INCLUDEDIR "${_BOOST_CMAKEDIR}/../../include/" ABSOLUTE)|' \
        "$prefix"/lib/cmake/boost_*/boost_*-config.cmake
    if grep -l 'boost1.74-' "$prefix"/lib/cmake/boost_*/boost_*-config.cmake; then
        echo "These of Boost's CMake files still point into its source tree" >&2
        return 1
    fi
}

build_openssl() {
    local scratch="$1" prefix="$2"
    cd "$scratch"/src/openssl-*/
    # The prefix is put before every tool's name, the compiler's included: gcc-posix becomes the
    # MinGW compiler with POSIX threads that everything else is built with.
    ./Configure mingw64 no-shared no-tests --cross-compile-prefix="$windows_deps_host-" CC=gcc-posix
    make -j"$(windows_deps_jobs)" build_libs
    cp libcrypto.a libssl.a "$prefix/lib/"
    mkdir -p "$prefix/include/openssl"
    cp include/openssl/*.h "$prefix/include/openssl/"
}

# The CMake arguments of a static cross build whose dependencies come from the prefix only.
windows_cmake_arguments() {
    local prefix="$1"
    echo -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_C_COMPILER="$windows_deps_host-gcc-posix" \
        -DCMAKE_CXX_COMPILER="$windows_deps_host-g++-posix" \
        -DCMAKE_RC_COMPILER="$windows_deps_host-windres" \
        -DCMAKE_FIND_ROOT_PATH="$prefix" \
        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DBUILD_SHARED_LIBS=OFF
}

build_curl() {
    local scratch="$1" prefix="$2" source
    source="$(echo "$scratch"/src/curl-*/)"
    # shellcheck disable=SC2046 # the arguments hold no spaces
    cmake -S "$source" -B "$scratch/curl-build" $(windows_cmake_arguments "$prefix") \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
        -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
        -DCURL_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF
    cmake --build "$scratch/curl-build" --target libcurl -j "$(windows_deps_jobs)"
    cp "$scratch/curl-build/lib/libcurl.a" "$prefix/lib/"
    mkdir -p "$prefix/include/curl"
    cp "$source"/include/curl/*.h "$prefix/include/curl/"
    # What the static library needs at the link, for the log: CURLConfig.cmake below names it.
    grep '^Libs.private' "$scratch/curl-build/libcurl.pc"
    write_curl_config "$scratch" "$prefix"
}

# curl's own CMake files name the static libraries it was built against by their paths in the
# scratch folder; these name them relative to the prefix. FindCURL looks for them first.
write_curl_config() {
    local scratch="$1" prefix="$2" config="$2/lib/cmake/CURL"
    mkdir -p "$config"
    cp "$scratch/curl-build/generated/CURLConfigVersion.cmake" "$config/"
    cat >"$config/CURLConfig.cmake" <<'EOF'
# libcurl, static, for HTTP and HTTPS only, over the OpenSSL and zlib of this prefix.
include(CMakeFindDependencyMacro)
get_filename_component(_curl_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(OPENSSL_USE_STATIC_LIBS ON)
find_dependency(OpenSSL 3)
if(NOT TARGET CURL::libcurl)
    add_library(CURL::libcurl STATIC IMPORTED)
    set_target_properties(CURL::libcurl PROPERTIES
        IMPORTED_LOCATION "${_curl_prefix}/lib/libcurl.a"
        IMPORTED_LINK_INTERFACE_LANGUAGES C
        INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
        INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
        INTERFACE_LINK_LIBRARIES
            "OpenSSL::SSL;OpenSSL::Crypto;${_curl_prefix}/lib/libz.a;winmm;ws2_32;advapi32;crypt32;bcrypt")
endif()
set(CURL_LIBRARIES CURL::libcurl)
set(CURL_INCLUDE_DIRS "${_curl_prefix}/include")
unset(_curl_prefix)
EOF
}

build_googletest() {
    local scratch="$1" prefix="$2"
    # shellcheck disable=SC2046 # the arguments hold no spaces
    cmake -S /usr/src/googletest -B "$scratch/googletest-build" $(windows_cmake_arguments "$prefix") \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    cmake --build "$scratch/googletest-build" -j "$(windows_deps_jobs)"
    cmake --install "$scratch/googletest-build"
}

strip_windows_deps() {
    rm -rf "$1/lib/pkgconfig" "$1/share"
    "$windows_deps_host-strip" --strip-debug "$1"/lib/*.a
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    windows_deps_prefix
fi
