#include <tav/nvidia/failedload>

#include <tav/nvidia/cudaerrordomain>
#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/nvcodecheadererrordomain>
#include <tav/nvidia/nvencerrordomain>
#include <tav/nvidia/nvfbcerrordomain>

#include <cstring>
#include <new>
#include <string>
#include <utility>

TAV_BEGIN_NAMESPACE(nvidia::detail)

namespace {

using base::system_error2_detail::string_ref;

// An origin's location, "(file:line)", with trace's frames after it instead of its own.
string_ref withTrace(const string_ref& origin, const boost::stacktrace::stacktrace& trace) noexcept
{
    const void* const lineEnd = std::memchr(origin.data(), '\n', origin.size());
    if (lineEnd == nullptr) {
        // A fixed text that stood in for an origin that could not be made.
        return origin;
    }
    const int locationLength = static_cast<int>(static_cast<const char*>(lineEnd) - origin.data());
    const std::string traceText = trace.empty() ? std::string() : boost::stacktrace::to_string(trace);
    return base::system_error2_detail::createMessage("%.*s\n%s", locationLength, origin.data(), traceText.c_str());
}

// The kept error made again for a thread that waited for the load, when it is of Domain: the same value but for the
// origin, whose frames are that thread's, and a record of its own, as every error that is made writes.
template <class Domain>
bool remake(const base::outcome::erased_error& kept, const boost::stacktrace::stacktrace& trace, Result& again)
{
    const auto* const typed = system_error2::get_if<system_error2::status_code<Domain>>(&kept);
    if (typed == nullptr) {
        return false;
    }
    system_error2::status_code<Domain> code(system_error2::in_place, typed->value());
    code.value().origin = withTrace(code.value().origin, trace);
    code.value().diagnosticInformation();
    again = Result{make_status_code(std::move(code))};
    return true;
}

// A clone shares the original's texts and writes no record. Before Boost 1.92 a clone without memory throws;
// from 1.92 on it ends the process.
base::outcome::erased_error* cloneOnHeap(const base::outcome::erased_error& error) noexcept
{
    try {
        return new base::outcome::erased_error(error.clone());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void FailedLoad::keep(const base::outcome::erased_error& error) noexcept
{
    forget();
    kept_ = cloneOnHeap(error);
    if (kept_ != nullptr) {
        count_.fetch_add(1, std::memory_order_release);
    }
}

std::unique_ptr<base::outcome::erased_error> FailedLoad::copy() const noexcept
{
    return std::unique_ptr<base::outcome::erased_error>(kept_ != nullptr ? cloneOnHeap(*kept_) : nullptr);
}

Result FailedLoad::madeAgain(base::outcome::erased_error&& copy) noexcept
{
    Result again = BOOST_OUTCOME_V2_NAMESPACE::success();
    const boost::stacktrace::stacktrace trace;
    const bool remade = remake<dl_error_domain>(copy, trace, again) || remake<cuda_error_domain>(copy, trace, again) ||
                        remake<nvcodecheader_error_domain>(copy, trace, again) ||
                        remake<nvenc_error_domain>(copy, trace, again) || remake<nvfbc_error_domain>(copy, trace, again);
    // Every load fails with an error of one of those domains; any other is passed on as it is.
    return remade ? std::move(again) : Result{std::move(copy)};
}

void FailedLoad::forget() noexcept
{
    delete kept_;
    kept_ = nullptr;
}

TAV_END_NAMESPACE(nvidia::detail)
