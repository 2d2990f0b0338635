#!/usr/bin/env bash
# Installs the built library into a fresh prefix, then builds and runs the tiny application against it, once
# through find_package and once through pkg-config; where CMake 3.30 or later runs it, also through find_package
# in a project that requires 3.30, under whose policies Boost is found differently. No configure may warn.
#   consume.sh BUILD_DIR WORK_DIR NVCODEC_INCLUDE_DIR [BOOST_INCLUDE_DIR]
# NVCODEC_INCLUDE_DIR holds the nv-codec-headers that the library was built with: the application must compile
# their encoder API, whatever nv-codec-headers the system has. BOOST_INCLUDE_DIR names the headers of a Boost that is not installed, with which the library was built; the
# application is built with them too.
set -euo pipefail

build=$1
work=$2
nvcodec=$3
boost=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix

rm -rf "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libTAVNvidia.so' | head -n 1)")
api=$(awk '$1 == "#define" && $2 ~ /^NVENCAPI_M(AJ|IN)OR_VERSION$/ { v[$2] = $3 }
           END { print v["NVENCAPI_MAJOR_VERSION"] "." v["NVENCAPI_MINOR_VERSION"] }' "$nvcodec/ffnvcodec/nvEncodeAPI.h")

# run APP: runs it and checks the encoder API it was compiled with.
run() {
    local output
    output=$(LD_LIBRARY_PATH=$libdir "$1")
    echo "$output"
    if ! grep -qx "encoder API $api" <<<"$output"; then
        echo "FAIL: $1 was compiled with other nv-codec-headers than the library's (encoder API $api)"
        return 1
    fi
}

boost_cmake=()
boost_flags=()
if [ -n "$boost" ]; then
    boost_cmake=(-DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$boost")
    boost_flags=(-isystem "$boost")
fi

# find_package_host SOURCE_DIR BUILD_DIR
find_package_host() {
    local source=$1 build=$2
    cmake -S "$source" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" "${boost_cmake[@]}" >"$build.log" 2>&1 ||
        { cat "$build.log"; return 1; }
    if grep -q "Warning" "$build.log"; then
        cat "$build.log"
        echo "FAIL: configuring the host of $source warned"
        return 1
    fi
    cmake --build "$build" >/dev/null
    run "$build/app"
}

mkdir -p "$work"
find_package_host "$here" "$work/cmake"

cmake_version=$(cmake --version | sed -n '1s/^cmake version //p')
if [ "$(printf '%s\n' 3.30 "$cmake_version" | sort -V | head -n 1)" = 3.30 ]; then
    mkdir -p "$work/host-3.30"
    cp "$here/app.cpp" "$work/host-3.30/"
    sed 's/^cmake_minimum_required(VERSION [0-9.]*)/cmake_minimum_required(VERSION 3.30)/' "$here/CMakeLists.txt" \
        >"$work/host-3.30/CMakeLists.txt"
    find_package_host "$work/host-3.30" "$work/cmake-3.30"
fi

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 "${boost_flags[@]}" "$here/app.cpp" -o "$work/app-pkg-config" $(pkg-config --cflags --libs tavnvidia)
run "$work/app-pkg-config"
