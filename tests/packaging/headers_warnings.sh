#!/usr/bin/env bash
# Installs the built library into a fresh prefix and compiles the host program (host/), which includes every public
# header, through pkg-config with GCC and with clang, each with -Wall -Wextra -Wshadow -Werror: the headers must
# compile without a warning in a host that asks for them.
#   headers_warnings.sh BUILD_DIR WORK_DIR [BOOST_INCLUDE_DIR]
# BOOST_INCLUDE_DIR names the headers of a Boost that is not installed, with which the library was built. CCACHE,
# when set, is the compiler launcher.
set -euo pipefail

build=$1
work=$2
boost=${3:-}
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=installed.bash
. "$here/installed.bash"
install_library "$build" "$work/prefix"

flags=()
if [ -n "$boost" ]; then
    flags+=(-isystem "$boost")
fi

status=0
for compiler in g++ clang++; do
    # shellcheck disable=SC2046
    if ${CCACHE:+"$CCACHE"} "$compiler" -std=c++17 -Wall -Wextra -Wshadow -Werror "${flags[@]}" -O2 -c \
        "$here/host/host.cpp" -o "$work/host-$compiler.o" $(pkg-config --cflags tavnvidia); then
        echo "ok: $compiler"
    else
        echo "FAIL: $compiler"
        status=1
    fi
done
exit "$status"
