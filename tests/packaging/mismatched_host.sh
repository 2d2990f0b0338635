#!/usr/bin/env bash
# Builds the host program (host/) through pkg-config against the installed library where host and library disagree
# about the layouts that the headers compile in, and expects the build to stop at the link, naming the symbols that
# the host's configuration wanted: no such host ever runs.
#   mismatched_host.sh BUILD_DIR WORK_DIR SOURCE_DIR boost installed|fetch VERSION FETCH_DIR
#   mismatched_host.sh BUILD_DIR WORK_DIR SOURCE_DIR layout COMMIT
#   mismatched_host.sh BUILD_DIR WORK_DIR SOURCE_DIR next-layout
# boost: the host is built against another Boost release than the library's: the installed one, when the library
# was built against headers that are not installed, or the headers of VERSION, which scripts/fetch-boost fetches into
# FETCH_DIR/boost-VERSION-headers. layout: the host is built with the public headers of COMMIT, a release of an
# older layout that predates Boost 1.79's status-code interface, and the installed Boost; where that is 1.79 or later
# no host of that release can be built, and the test reports skipped. next-layout: the host is built with the
# installed headers as the next release that changes a layout would ship them, TAV_NVIDIA_ABI_VERSION one higher;
# this needs no history and no other Boost, so it runs wherever the library is built.
# The compiler is CXX (c++ when unset), launched through CCACHE when that is set. Exit status 77 when what the host
# needs cannot be had (no network, or a clone without COMMIT); 1 instead when CI=true.
set -euo pipefail

build=$1
work=$2
source=$3
kind=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
cxx=${CXX:-c++}
compiler=(${CCACHE:+"$CCACHE"} "$cxx")

unavailable() {
    echo "skipped: $*"
    if [ "${CI:-}" = true ]; then
        exit 1
    fi
    exit 77
}

# shellcheck source=installed.bash
. "$here/installed.bash"
install_library "$build" "$work/prefix"
library_tag=$(nm -D --defined-only -C "$libdir/libTAVNvidia.so" | { grep -o 'tav::abi[0-9]*_boost[0-9]*::' || true; } |
    sort -u)
if [ -z "$library_tag" ]; then
    echo "FAIL: the library's names carry no ABI tag (tav::abi<layout>_boost<release>::): nothing stops a host of"
    echo "      another configuration at the link"
    exit 1
fi

host_flags=()
case $kind in
boost)
    if [ "$1" = fetch ]; then
        fetched=$3/boost-$2-headers
        status=0
        reason=$("$source/scripts/fetch-boost" "$2" "$fetched" 2>&1) || status=$?
        case $status in
        0) ;;
        77) unavailable "$reason" ;;
        *) echo "$reason"; exit "$status" ;;
        esac
        host_flags=(-isystem "$fetched/include")
    elif [ "$1" != installed ]; then
        echo "FAIL: the other Boost must be the installed one or a fetched one, not '$1'"
        exit 1
    fi
    # The symbols the host wants are those of the Boost release it was compiled with.
    host_boost=$(printf '#include <boost/version.hpp>\nBOOST_VERSION\n' |
        "$cxx" -E -P -x c++ "${host_flags[@]}" - | tail -n 1)
    abi=$(sed -n 's/^#define TAV_NVIDIA_ABI_VERSION \([0-9]*\)$/\1/p' "$work/prefix/include/tav/base/abi")
    wanted="tav::abi${abi}_boost${host_boost}::"
    if [ "$wanted" = "$library_tag" ]; then
        echo "FAIL: the host's Boost ($host_boost) is the library's own ($library_tag): nothing to mismatch"
        exit 1
    fi
    ;;
layout)
    commit=$1
    installed_boost=$(printf '#include <boost/version.hpp>\nBOOST_VERSION\n' | "$cxx" -E -P -x c++ - | tail -n 1)
    if [ "$installed_boost" -ge 107900 ]; then
        echo "skipped: the headers of $commit build with Boost before 1.79 only; the installed one is $installed_boost"
        exit 77
    fi
    git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null ||
        unavailable "this clone lacks commit $commit, whose headers the host is built with"
    mkdir -p "$work/older"
    git -C "$source" archive "$commit" include | tar -x -C "$work/older"
    host_flags=(-I "$work/older/include")
    # The older layout's names carry no ABI tag at all.
    wanted="tav::nvidia::"
    ;;
next-layout)
    abi=$(sed -n 's/^#define TAV_NVIDIA_ABI_VERSION \([0-9]*\)$/\1/p' "$work/prefix/include/tav/base/abi")
    rm -rf "$work/next"
    mkdir -p "$work/next"
    cp -R "$work/prefix/include/." "$work/next/"
    sed -i "s/^#define TAV_NVIDIA_ABI_VERSION $abi\$/#define TAV_NVIDIA_ABI_VERSION $((abi + 1))/" \
        "$work/next/tav/base/abi"
    host_flags=(-I "$work/next")
    host_boost=$(printf '#include <boost/version.hpp>\nBOOST_VERSION\n' | "$cxx" -E -P -x c++ - | tail -n 1)
    wanted="tav::abi$((abi + 1))_boost${host_boost}::"
    ;;
*)
    echo "unknown kind of mismatch: $kind"
    exit 1
    ;;
esac

# shellcheck disable=SC2046
if ! "${compiler[@]}" -std=c++17 "${host_flags[@]}" -c "$here/host/host.cpp" -o "$work/host.o" \
    $(pkg-config --cflags tavnvidia); then
    echo "FAIL: the host did not compile; the mismatch must show at the link"
    exit 1
fi
status=0
# shellcheck disable=SC2046
output=$("${compiler[@]}" "$work/host.o" -o "$work/host" $(pkg-config --libs tavnvidia) 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
    echo "FAIL: a host that wants $wanted linked against a library of $library_tag"
    exit 1
fi
if ! grep -q "undefined reference to \`$wanted" <<<"$output"; then
    echo "FAIL: the link failed without naming the symbols $wanted that the host wanted:"
    echo "$output" | sed 's/^/    /'
    exit 1
fi
echo "ok: the link stops at $(grep -m1 "undefined reference to \`$wanted" <<<"$output" | sed 's/.*undefined/undefined/')"
echo "    (the library defines $library_tag)"
