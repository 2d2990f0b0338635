#include <tav/nvidia/failedload>

#include <new>

TAV_BEGIN_NAMESPACE(nvidia::detail)

namespace {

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

Result FailedLoad::share() const noexcept
{
    if (kept_ == nullptr) {
        return BOOST_OUTCOME_V2_NAMESPACE::success();
    }
    try {
        return Result{kept_->clone()};
    } catch (const std::bad_alloc&) {
        return BOOST_OUTCOME_V2_NAMESPACE::success();
    }
}

void FailedLoad::forget() noexcept
{
    delete kept_;
    kept_ = nullptr;
}

TAV_END_NAMESPACE(nvidia::detail)
