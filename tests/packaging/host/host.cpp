// A host program built against the installed library, the way its users build one, and run on a machine without
// the driver libraries. It goes through every operation on results and errors that the headers document, so that
// each one crosses the boundary between the host's code and the library's: the library makes errors that the host
// tests, moves, clones and reads; the host makes codes that the library's domains compare and erase; the library
// throws what the host catches. Built with the other compiler than the library's, it fails (or crashes) wherever
// the two disagree about how those types are laid out or passed.
#include <tav/nvidia/cuda>
#include <tav/nvidia/cudaerrordomain>
#include <tav/nvidia/cuvid>
#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvenc>
#include <tav/nvidia/nvencerrordomain>
#include <tav/nvidia/nvfbc>
#include <tav/nvidia/nvfbcerrordomain>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using tav::nvidia::CaptureResult;
using tav::nvidia::Result;
using tav::nvidia::detail::cuda_error_domain;
using tav::nvidia::detail::dl_error_domain;
using tav::nvidia::detail::nvcodecheader_error_domain;
using tav::nvidia::detail::nvenc_error_domain;
using tav::nvidia::detail::nvfbc_error_domain;
using system_error2::errc;
using system_error2::generic_code;
using system_error2::status_code;

int checks = 0;
int failures = 0;

void check(bool passed, const std::string& what)
{
    ++checks;
    if (!passed) {
        ++failures;
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    }
}

std::string text(const system_error2::status_code_domain::string_ref& ref) { return std::string(ref.data(), ref.size()); }

void checkText(const system_error2::status_code_domain::string_ref& ref, const std::string& expected,
               const std::string& what)
{
    check(text(ref) == expected, what + ": '" + text(ref) + "', expected '" + expected + "'");
}

// The status-code library keeps a code erased into a Result on the heap, behind an indirection whose domain id is the
// typed domain's id XOR this.
constexpr std::uint64_t indirection = 0xc44f7bdeb2cc50e9;

// A domain's id and name.
struct Domain {
    std::uint64_t id;
    const char* name;
};
constexpr Domain dl{0x4533af2a25f65755, "dl error domain"};
constexpr Domain cuda{0x4a99c1020db931a3, "cuda error domain"};
constexpr Domain nvcodecheader{0xf9e7f79b36a88944, "nvcodecheader error domain"};
constexpr Domain nvenc{0x1c7ad7b86ed230b1, "nvenc error domain"};
constexpr Domain nvfbc{0x0c65025a3946a1c4, "nvfbc error domain"};

boost::stacktrace::stacktrace noFrames() { return boost::stacktrace::stacktrace(0, 0); }

// A typed code of a domain, made by the host from the value's arguments.
template <class TypedDomain, class... Args>
status_code<TypedDomain> made(Args... args)
{
    return status_code<TypedDomain>(system_error2::in_place, args..., "host.cpp", 1, noFrames());
}

// value() of a failed result throws the status_error of the error's typed domain, whose what() is the message.
template <class TypedDomain, class Outcome>
void checkThrows(const Outcome& outcome, const std::string& message, const std::string& what)
{
    try {
        outcome.value();
        check(false, what + ": value() did not throw");
    } catch (const system_error2::status_error<TypedDomain>& thrown) {
        check(thrown.what() == message, what + ": what() is '" + thrown.what() + "'");
    } catch (...) {
        check(false, what + ": value() threw another type");
    }
}

// What a binding answers without its driver library: a failed Result, erased, of the loader's domain.
struct Call {
    const char* name;
    Result (*call)();
    const char* message;
    Domain domain;
    void (*checkThrow)(const Result&, const std::string& message, const std::string& what);
};

const Call calls[] = {
    {"Cuda::deviceGetCount",
     [] {
         int count = 0;
         return tav::nvidia::Cuda::instance().deviceGetCount(&count);
     },
     "dlopen() failed: libcuda.so: cannot open shared object file: No such file or directory", dl,
     checkThrows<dl_error_domain, Result>},
    {"CuVid::createDecoder",
     [] {
         void* decoder = nullptr;
         return tav::nvidia::CuVid::instance().createDecoder(&decoder, nullptr);
     },
     "Failed to open cuvid", nvcodecheader, checkThrows<nvcodecheader_error_domain, Result>},
    {"NvEnc::getEncodeGUIDCount",
     [] {
         unsigned int count = 0;
         return tav::nvidia::NvEnc::instance().getEncodeGUIDCount(nullptr, &count);
     },
     "Failed to open nvenc", nvcodecheader, checkThrows<nvcodecheader_error_domain, Result>},
    {"NvFBC::createHandle",
     [] {
         unsigned long handle = 0;
         _NVFBC_CREATE_HANDLE_PARAMS params{};
         return tav::nvidia::NvFBC::instance().createHandle(&handle, &params);
     },
     "dlopen() failed: libnvidia-fbc.so.1: cannot open shared object file: No such file or directory", dl,
     checkThrows<dl_error_domain, Result>},
};

void checkBindingsWithoutDriver()
{
    for (const Call& c : calls) {
        const std::string what = c.name;
        Result result = c.call();
        check(result.has_error() && !result.has_value() && !result, what + " fails");
        if (!result.has_error()) {
            continue;
        }
        checkText(result.error().message(), c.message, what + " message");
        checkText(result.error().domain().name(), c.domain.name, what + " domain name");
        check(result.error().domain().id() == (c.domain.id ^ indirection), what + " domain id");
        check(result.error().failure(), what + " is a failure");
        c.checkThrow(result, c.message, what);

        // Moved and cloned, by the host, of what the library made.
        Result moved = std::move(result);
        checkText(moved.error().message(), c.message, what + " moved");
        {
            const Result cloned{moved.error().clone()};
            checkText(cloned.error().message(), c.message, what + " cloned");
            check(cloned.error().domain() == moved.error().domain(), what + " clone's domain");
            c.checkThrow(cloned, c.message, what + " cloned");
        }
        checkText(moved.error().message(), c.message, what + " after its clone is gone");

        check(moved.error().equivalent(generic_code(errc::unknown)), what + " equivalent to errc::unknown");
        check(generic_code(errc::unknown).equivalent(moved.error()), "errc::unknown equivalent to " + what);
        check(moved.error() == errc::unknown, what + " == errc::unknown");
        check(!moved.error().equivalent(generic_code(errc::invalid_argument)),
              what + " not equivalent to errc::invalid_argument");
        check(!generic_code(errc::no_such_file_or_directory).equivalent(moved.error()),
              "errc::no_such_file_or_directory not equivalent to " + what);
    }

    // The typed capture result of an operation before the library is loaded.
    _NVFBC_BIND_CONTEXT_PARAMS params{};
    const CaptureResult bound = tav::nvidia::NvFBC::instance().bindContext(1, &params);
    const std::string message =
        "NvFBC failed: API call not expected - libnvidia-fbc.so.1 is not loaded: create a handle first";
    check(bound.has_error() && !bound, "NvFBC::bindContext fails");
    if (bound.has_error()) {
        check(bound.error().value().status == NVFBC_ERR_BAD_REQUEST, "NvFBC::bindContext status");
        checkText(bound.error().message(), message, "NvFBC::bindContext message");
        checkText(bound.error().domain().name(), nvfbc.name, "NvFBC::bindContext domain name");
        check(bound.error().domain().id() == nvfbc.id, "NvFBC::bindContext domain id");
        checkThrows<nvfbc_error_domain>(bound, message, "NvFBC::bindContext");

        // The conversion that tav/nvidia/nvfbcerrordomain documents, of the library's error.
        const Result erased{make_status_code(bound.error())};
        checkText(erased.error().message(), message, "make_status_code(captureResult.error())");
        check(erased.error().domain().id() == (nvfbc.id ^ indirection), "make_status_code(captureResult.error()) id");
        check(erased.error().equivalent(bound.error()), "the capture error erased is equivalent to itself typed");
        checkThrows<nvfbc_error_domain>(erased, message, "make_status_code(captureResult.error())");
    }
}

// One typed code of each domain, made by the host, erased by the library into a Result.
struct Erased {
    const char* name;
    Domain domain;
    std::string message;
    Result result;
    // Same status (or, for the loader domains, any code of the domain): equivalent.
    const status_code<void>* same;
    // Another status of the same domain, for the domains that carry one.
    const status_code<void>* otherStatus;
};

void checkHostMadeCodes()
{
    const auto dlSame = made<dl_error_domain>("libcuda.so", "dlopen", nullptr, "another loader text");
    const auto cudaSame = made<cuda_error_domain>(static_cast<CUresult>(1), nullptr);
    const auto cudaOther = made<cuda_error_domain>(static_cast<CUresult>(2), "out of memory");
    const auto nvcodecheaderSame = made<nvcodecheader_error_domain>("nvenc");
    const auto nvencSame = made<nvenc_error_domain>(NV_ENC_ERR_INVALID_PARAM);
    const auto nvencOther = made<nvenc_error_domain>(NV_ENC_ERR_OUT_OF_MEMORY);
    const auto nvfbcSame = made<nvfbc_error_domain>(NVFBC_ERR_CONTEXT, "another text");
    const auto nvfbcOther = made<nvfbc_error_domain>(NVFBC_ERR_X, "not bound");

    const Erased erased[] = {
        {"dl", dl, "dlopen() failed: gone",
         Result{make_status_code(made<dl_error_domain>("libcuda.so", "dlopen", nullptr, "gone"))}, &dlSame, nullptr},
        {"cuda", cuda, "CUDA failed: invalid argument",
         Result{make_status_code(made<cuda_error_domain>(static_cast<CUresult>(1), "invalid argument"))}, &cudaSame,
         &cudaOther},
        {"nvcodecheader", nvcodecheader, "Failed to open cuvid",
         Result{make_status_code(made<nvcodecheader_error_domain>("cuvid"))}, &nvcodecheaderSame, nullptr},
        {"nvenc", nvenc, "NvEnc failed: One or more invalid parameters",
         Result{make_status_code(made<nvenc_error_domain>(NV_ENC_ERR_INVALID_PARAM))}, &nvencSame, &nvencOther},
        {"nvfbc", nvfbc, "NvFBC failed: Context error - not bound",
         Result{make_status_code(made<nvfbc_error_domain>(NVFBC_ERR_CONTEXT, "not bound"))}, &nvfbcSame, &nvfbcOther},
    };

    for (const Erased& e : erased) {
        const std::string what = std::string("host-made ") + e.name;
        checkText(e.same->domain().name(), e.domain.name, what + " typed domain name");
        check(e.same->domain().id() == e.domain.id, what + " typed domain id");
        checkText(e.result.error().message(), e.message, what + " message");
        check(e.result.error().domain().id() == (e.domain.id ^ indirection), what + " erased domain id");
        check(e.result.error().equivalent(generic_code(errc::unknown)), what + " equivalent to errc::unknown");
        check(e.same->equivalent(generic_code(errc::unknown)), what + " typed equivalent to errc::unknown");
        check(!e.same->equivalent(generic_code(errc::not_enough_memory)),
              what + " typed not equivalent to errc::not_enough_memory");
        const Result cloned{e.result.error().clone()};
        checkText(cloned.error().message(), e.message, what + " cloned");
        check(!cloned.error().equivalent(e.result.error()), what + ": two erased errors are not equivalent");

        // Against a typed code of every domain, both ways: only the error's own domain answers yes; for the others
        // neither domain settles it, and the status-code library asks both for their generic codes.
        for (const Erased& other : erased) {
            const std::string pair = what + " and a typed " + other.name + " code";
            const bool own = &e == &other;
            const std::string verdict = own ? " are equivalent" : " are not equivalent";
            check(e.result.error().equivalent(*other.same) == own, pair + verdict);
            check(other.same->equivalent(e.result.error()) == own, pair + verdict + ", asked the other way");
            if (other.otherStatus != nullptr) {
                check(!e.result.error().equivalent(*other.otherStatus), pair + " of another status");
            }
        }
    }

    checkThrows<dl_error_domain>(erased[0].result, erased[0].message, "host-made dl");
    checkThrows<cuda_error_domain>(erased[1].result, erased[1].message, "host-made cuda");
    checkThrows<nvcodecheader_error_domain>(erased[2].result, erased[2].message, "host-made nvcodecheader");
    checkThrows<nvenc_error_domain>(erased[3].result, erased[3].message, "host-made nvenc");
    checkThrows<nvfbc_error_domain>(erased[4].result, erased[4].message, "host-made nvfbc");

    // A typed capture result that the host makes, converted like the library's.
    const CaptureResult typed{made<nvfbc_error_domain>(NVFBC_ERR_INVALID_HANDLE, "stale")};
    const Result converted{make_status_code(typed.error())};
    checkText(converted.error().message(), "NvFBC failed: Invalid handle - stale", "host-made capture result erased");
    checkThrows<nvfbc_error_domain>(typed, "NvFBC failed: Invalid handle - stale", "host-made capture result");
}

}  // namespace

int main()
{
    checkBindingsWithoutDriver();
    checkHostMadeCodes();
    std::printf("%d of %d checks passed\n", checks - failures, checks);
    return failures == 0 ? 0 : 1;
}
