// NVIDIA's libraries leave allocations that only their own data points to: every failing cuInit a few hundred
// bytes, and some branches' decoder, encoder and capture libraries more. Where a binding's close unmaps such a
// library (the decoder library, after a failed load or at exit; any library whose load failed before its
// initialisation ran), LeakSanitizer would then report those bytes, in frames it cannot name since the library is
// gone. Held open from the start of the process, the libraries stay mapped and the bytes stay reachable, so that the
// leak check sees only what the process itself leaks. A case that watches what the binding leaves mapped sets
// TAV_DRIVER_UNHELD.
#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace {

const bool held = [] {
    if (std::getenv("TAV_DRIVER_UNHELD") != nullptr) {
        return false;
    }
    // A branch that lacks one still has the others held.
    for (const char* library : {"libcuda.so.1", "libnvcuvid.so.1", "libnvidia-encode.so.1", "libnvidia-fbc.so.1"}) {
        dlopen(library, RTLD_LAZY);
    }
    return true;
}();

}  // namespace
