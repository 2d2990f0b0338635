#include "failed_loads.h"

#include "process_resources.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace tav::test {

namespace {

// The first failures pay for what a process sets up once: the loader's error buffer, function-local statics.
constexpr int warmUpAttempts = 16;
// Enough that one block of 16 bytes kept every 2500 attempts shows beyond heapSlack. Under AddressSanitizer, which
// reports every block lost at exit by itself and makes each attempt several times slower, a fifth of them: one block
// kept every 500 attempts still shows.
int measuredAttempts()
{
    constexpr int attempts = 10000;
    constexpr int attemptsUnderAddressSanitizer = 2000;
    return underAddressSanitizer() ? attemptsUnderAddressSanitizer : attempts;
}
// The binding keeps the latest failed load's error for the threads that wait for a load, so one error is on the heap
// at the start and one at the end, not always in the same place, and a block that a failed load resizes in place
// beside it may then come out 16 bytes larger or smaller (measured: the heap in use alternates by 16 bytes between
// attempts). One allocation lost per attempt would be thousands of them.
constexpr long heapSlack = 64;

// Silences the default logger, so that thousands of failures are not written out. The error records are still
// built, as they always are; only the sink is spared.
class QuietLogger {
public:
    QuietLogger() : level_(spdlog::default_logger_raw()->level())
    {
        spdlog::default_logger_raw()->set_level(spdlog::level::off);
    }
    ~QuietLogger() { spdlog::default_logger_raw()->set_level(level_); }
    QuietLogger(const QuietLogger&) = delete;
    QuietLogger& operator=(const QuietLogger&) = delete;

private:
    spdlog::level::level_enum level_;
};

}  // namespace

void expectFailedLoadsReleaseEverything(const std::string& libraryFile, Library left,
                                        const std::function<tav::nvidia::Result()>& attempt)
{
    const QuietLogger quiet;
    // Every attempt is made from this one place, so that the errors' stack traces are alike: the binding keeps a
    // clone of its latest failed load's error, and the one kept when measuring starts must be the size of the one
    // kept at the end.
    ProcessResources before{};
    const int attempts = warmUpAttempts + measuredAttempts();
    for (int i = 0; i < attempts; ++i) {
        if (i == warmUpAttempts) {
            // Reading the resources sets up what reading them needs, once.
            processResources(libraryFile);
            before = processResources(libraryFile);
        }
        if (!attempt().has_error()) {
            FAIL() << "attempt " << i << " loaded the library";
        }
    }
    const ProcessResources after = processResources(libraryFile);
    const std::string both = "before: " + describe(before) + "; after: " + describe(after);
    EXPECT_EQ(after.openDescriptors, before.openDescriptors) << both;
    EXPECT_EQ(after.libraryMappings, before.libraryMappings) << both;
    EXPECT_LE(std::labs(static_cast<long>(after.heapInUse) - static_cast<long>(before.heapInUse)), heapSlack) << both;
    EXPECT_EQ(after.libraryMappings != 0, left == Library::mappedOnce);
}

}  // namespace tav::test
