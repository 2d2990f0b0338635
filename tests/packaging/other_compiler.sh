#!/usr/bin/env bash
# Installs the built library into a fresh prefix, builds the host program (host/) against it with COMPILER, the
# other compiler than the library's, once through the CMake package and once through pkg-config, and runs both on a
# machine without the driver libraries.
#   other_compiler.sh BUILD_DIR WORK_DIR COMPILER NO_DRIVER_DIR [BOOST_INCLUDE_DIR]
# BOOST_INCLUDE_DIR names the headers of a Boost that is not installed, with which the library was built; the hosts
# are built with them too. CCACHE, when set, is the compiler launcher.
set -euo pipefail

build=$1
work=$2
compiler=$3
none=$4
boost=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v "$compiler" >/dev/null; then
    echo "FAIL: the other compiler, $compiler, is not installed"
    exit 1
fi
# shellcheck source=installed.bash
. "$here/installed.bash"
install_library "$build" "$work/prefix"

cmake_options=()
flags=()
launcher=()
if [ -n "$boost" ]; then
    cmake_options+=(-DBoost_NO_BOOST_CMAKE=ON -DBoost_INCLUDE_DIR="$boost")
    flags+=(-isystem "$boost")
fi
if [ -n "${CCACHE:-}" ]; then
    cmake_options+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$CCACHE")
    launcher=("$CCACHE")
fi

status=0
run() {
    local description=$1 host=$2
    if LD_LIBRARY_PATH=$libdir:$none "$host"; then
        echo "ok: $description"
    else
        echo "FAIL: $description (status $?)"
        status=1
    fi
}

cmake -S "$here/host" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$compiler" \
    "${cmake_options[@]}" >/dev/null
cmake --build "$work/cmake"
run "$compiler host through the CMake package" "$work/cmake/host"

# shellcheck disable=SC2046
"${launcher[@]}" "$compiler" -std=c++17 "${flags[@]}" "$here/host/host.cpp" -o "$work/host-pkg-config" \
    $(pkg-config --cflags --libs tavnvidia)
run "$compiler host through pkg-config" "$work/host-pkg-config"

exit "$status"
