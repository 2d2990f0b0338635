// A host that replaces spdlog's default logger at run time (reloading its configuration, say) while other threads
// meet driver errors: each record goes to the old logger or the new one, or is lost, and the logger a record is
// being written through is never destroyed under it.
#include "log_capture.h"

#include <tav/nvidia/cuda>
#include <tav/nvidia/cuvid>
#include <tav/nvidia/nvenc>
#include <tav/nvidia/nvfbc>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using tav::nvidia::Cuda;
using tav::nvidia::CuVid;
using tav::nvidia::NvEnc;
using tav::nvidia::NvFBC;

// Counts the records it is given and those that are not the library's whole records.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    CountingSink(std::atomic<int>& delivered, std::atomic<int>& garbled) : delivered_(delivered), garbled_(garbled) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        const std::string text(message.payload.data(), message.payload.size());
        const bool creation = text.rfind("Create error in '", 0) == 0;
        const bool loader = text == "Cannot load libnvcuvid.so.1\n";
        if (!creation && !loader) {
            ++garbled_;
        }
        ++delivered_;
    }
    void flush_() override {}

private:
    std::atomic<int>& delivered_;
    std::atomic<int>& garbled_;
};

// Each makes an error of one domain, with its record (the decoder's failed load also writes the loader's message),
// and says whether it failed. No driver library is present.
const std::function<bool()> errorsOfEveryDomain[] = {
    [] { return Cuda::instance().loadLib(0).has_error(); },
    [] { return Cuda::instance().wrapResult(CUDA_ERROR_NOT_READY, "src/cuda", 184).has_error(); },
    [] { return CuVid::instance().loadLib().has_error(); },
    [] { return NvEnc::instance().wrapStatus(NV_ENC_ERR_INVALID_PARAM, "src/nvenc", 148).has_error(); },
    [] { return NvFBC::instance().wrapStatus(0, NVFBC_ERR_INVALID_HANDLE, "src/nvfbc", 143).has_error(); },
};

// A logger that counts into delivered and garbled, as a host's freshly configured one.
std::shared_ptr<spdlog::logger> freshLogger(std::atomic<int>& delivered, std::atomic<int>& garbled)
{
    auto logger = std::make_shared<spdlog::logger>("swapped", std::make_shared<CountingSink>(delivered, garbled));
    logger->set_level(spdlog::level::trace);
    return logger;
}

TEST(LoggerSwap, RecordsOfEveryDomainWhileTheDefaultLoggerIsReplaced)
{
    constexpr int leastSwaps = 2000;
    constexpr int leastErrorsPerDomain = 100;
    std::atomic<int> delivered{0};
    std::atomic<int> garbled{0};
    std::atomic<int> succeeded{0};
    std::atomic<bool> swapping{true};
    std::atomic<int> domainsWithEnoughErrors{0};

    spdlog::set_default_logger(freshLogger(delivered, garbled));
    std::vector<std::thread> threads;
    for (const std::function<bool()>& makeError : errorsOfEveryDomain) {
        threads.emplace_back([&] {
            for (int made = 1; swapping; ++made) {
                if (!makeError()) {
                    ++succeeded;
                }
                if (made == leastErrorsPerDomain) {
                    ++domainsWithEnoughErrors;
                }
            }
        });
    }
    for (int swap = 0; swap < leastSwaps || domainsWithEnoughErrors < static_cast<int>(std::size(errorsOfEveryDomain));
         ++swap) {
        // The replaced logger is released here, so that its last reference is dropped either here or by a record's
        // writer, both in code that ThreadSanitizer sees, and not inside libspdlog's registry, which it does not.
        std::shared_ptr<spdlog::logger> replaced = spdlog::default_logger();
        spdlog::set_default_logger(freshLogger(delivered, garbled));
        replaced.reset();
    }
    swapping = false;
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(succeeded.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(garbled.load(), 0);
    // Once the swaps are over, the default logger gets every record again.
    const tav::test::LogCapture capture;
    for (const std::function<bool()>& makeError : errorsOfEveryDomain) {
        static_cast<void>(makeError());
    }
    EXPECT_EQ(capture.records(spdlog::level::debug).size(), std::size(errorsOfEveryDomain));
}

}  // namespace
