// Results in a loop. Boost's erased status code moves into an existing code by a defaulted assignment, which drops
// the old code's heap copy without destroying it: assigning over a failed Result leaks its error. The library cannot
// change that without changing its result type, so the README names the ways that leak and those that do not; these
// cases hold the README to what this Boost does. Should a leaking way stop leaking (a Boost release that fixes the
// assignment), its case fails: update the README's "Results in a loop".
#include "process_resources.h"

#include <tav/nvidia/dlerrordomain>
#include <tav/nvidia/nvfbc>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_LEAK_CHECKED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TAV_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using tav::nvidia::Result;
using ErasedError = tav::base::outcome::erased_error;

// The leaks that the leaking ways are shown to make are left out of the leak check at exit.
#if defined(__SANITIZE_ADDRESS__) || defined(TAV_LEAK_CHECKED)
using ExpectedLeaksIgnored = __lsan::ScopedDisabler;
#else
struct ExpectedLeaksIgnored {};
#endif

Result failure()
{
    return tav::base::system_error2_detail::failure<tav::nvidia::detail::dl_error_domain>(
        "libcuda.so", "dlopen", nullptr, "libcuda.so: cannot open shared object file", "src/cuda", 61,
        boost::stacktrace::stacktrace());
}

Result success() { return BOOST_OUTCOME_V2_NAMESPACE::success(); }

struct Way {
    const char* name;
    bool leaks;
    // Handles calls failed results this way.
    void (*handle)(int calls);
};

const Way ways[] = {
    {"error over error", true,
     [](int calls) {
         Result r = failure();
         for (int i = 1; i < calls; ++i) {
             r = failure();
         }
     }},
    {"success over error", true,
     [](int calls) {
         Result r = success();
         for (int i = 0; i < calls; ++i) {
             r = failure();
             r = success();
         }
     }},
    {"the erased error itself, error over error", true,
     [](int calls) {
         ErasedError kept = failure().assume_error();
         for (int i = 1; i < calls; ++i) {
             kept = failure().assume_error();
         }
     }},
    {"clear()", true,
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             Result r = failure();
             r.assume_error().clear();
         }
     }},
    {"error over success", false,
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             Result r = success();
             r = failure();
         }
     }},
    {"a fresh Result per call", false,
     [](int calls) {
         for (int i = 0; i < calls; ++i) {
             const Result r = failure();
         }
     }},
    {"std::optional<Result>::emplace", false,
     [](int calls) {
         std::optional<Result> r;
         for (int i = 0; i < calls; ++i) {
             r.emplace(failure());
         }
     }},
    {"moved out, then assigned", false,
     [](int calls) {
         Result r = failure();
         for (int i = 1; i < calls; ++i) {
             {
                 const Result dropped = std::move(r);
             }
             r = failure();
         }
     }},
    {"std::swap with a fresh Result", false,
     [](int calls) {
         Result r = failure();
         for (int i = 1; i < calls; ++i) {
             Result fresh = failure();
             std::swap(r, fresh);
         }
     }},
    {"a typed capture result, error over error", false,
     [](int calls) {
         tav::nvidia::CaptureResult c =
             tav::nvidia::NvFBC::instance().wrapStatus(0, NVFBC_ERR_INVALID_HANDLE, "src/nvfbc", 1);
         for (int i = 1; i < calls; ++i) {
             c = tav::nvidia::NvFBC::instance().wrapStatus(0, NVFBC_ERR_INVALID_HANDLE, "src/nvfbc", 1);
         }
     }},
};

// What a leaked error holds at least: its typed code on the heap.
constexpr std::size_t leastLeakPerError = sizeof(system_error2::status_code<tav::nvidia::detail::dl_error_domain>);

class ResultsInALoop : public ::testing::TestWithParam<Way> {};

TEST_P(ResultsInALoop, LeakAsTheReadmeSays)
{
    constexpr int calls = 64;
    const Way& way = GetParam();
    std::optional<ExpectedLeaksIgnored> ignored;
    if (way.leaks) {
        ignored.emplace();
    }
    // The first calls set up what a process sets up once.
    way.handle(4);
    const std::size_t before = tav::test::heapInUse();
    way.handle(calls);
    const std::size_t after = tav::test::heapInUse();

    const double perCall = (static_cast<double>(after) - static_cast<double>(before)) / calls;
    if (way.leaks) {
        EXPECT_GE(perCall, static_cast<double>(leastLeakPerError))
            << "this Boost no longer leaks here: update the README's \"Results in a loop\"";
    } else {
        EXPECT_LT(perCall, static_cast<double>(leastLeakPerError) / calls) << perCall << " bytes per call";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ResultsInALoop, ::testing::ValuesIn(ways), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    if (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
});

}  // namespace
