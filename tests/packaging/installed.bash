# Sourced by the tests that build hosts against the installed library.

# install_library BUILD_DIR PREFIX
# Installs the library built in BUILD_DIR into a fresh PREFIX; sets libdir to the directory of the installed library
# and points pkg-config at its tavnvidia.pc.
install_library() {
    rm -rf "$2"
    cmake --install "$1" --prefix "$2" >/dev/null
    libdir=$(dirname "$(find "$2" -name 'libTAVNvidia.so' | head -n 1)")
    export PKG_CONFIG_PATH=$libdir/pkgconfig
}
