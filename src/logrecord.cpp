#include <tav/base/logrecord>

#include <spdlog/spdlog.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

TAV_BEGIN_NAMESPACE(base)

namespace {

// spdlog's registry, which owns the default logger, is a static of libspdlog: it comes into being on first use and
// is destroyed at exit in the reverse order of construction, and reading the default logger after that reads freed
// memory. Bindings and host objects may make errors at any time during exit, so this object, constructed as the
// library is loaded, first makes the registry exist: the registry then outlives it, and every binding and host
// object constructed after the library was loaded is destroyed before it. Once it is gone, records are dropped.
class RegistryLifetime {
public:
    RegistryLifetime() noexcept
    {
        try {
            static_cast<void>(spdlog::default_logger_raw());
            alive_.store(true, std::memory_order_release);
        } catch (...) {
            // Without a registry there is no logger to write to.
        }
    }
    RegistryLifetime(const RegistryLifetime&) = delete;
    RegistryLifetime& operator=(const RegistryLifetime&) = delete;
    ~RegistryLifetime() { alive_.store(false, std::memory_order_release); }

    static bool alive() noexcept { return alive_.load(std::memory_order_acquire); }

private:
    // Constant-initialised, so that it reads false before this object is constructed and after it is destroyed.
    static inline std::atomic<bool> alive_{false};
};

const RegistryLifetime registryLifetime;

spdlog::level::level_enum toSpdlog(LogLevel level) noexcept
{
    switch (level) {
        case LogLevel::debug:
            return spdlog::level::debug;
        case LogLevel::info:
            return spdlog::level::info;
        case LogLevel::warn:
            return spdlog::level::warn;
        case LogLevel::error:
            break;
    }
    return spdlog::level::err;
}

// Held while a copy of the default logger is taken. The copy is taken under spdlog's registry lock rather than read
// as its raw pointer: a host may replace the default logger on another thread at any time, and the replaced one must
// outlive the write. The child of a fork made while another thread held that lock would find it held for ever and
// wait on it at its first record, so a fork waits until no copy is being taken.
std::mutex takingDefaultLogger;

std::shared_ptr<spdlog::logger> defaultLogger()
{
    const std::lock_guard<std::mutex> taking(takingDefaultLogger);
    return spdlog::default_logger();
}

void beforeFork() noexcept { takingDefaultLogger.lock(); }
void afterFork() noexcept { takingDefaultLogger.unlock(); }

// Installed as the library is loaded, before any record can be written.
[[maybe_unused]] const int forkHandlersInstalled = pthread_atfork(&beforeFork, &afterFork, &afterFork);

}  // namespace

void writeLogRecord(const char* file, int line, const char* function, LogLevel level, std::string_view text) noexcept
{
    if (!RegistryLifetime::alive()) {
        return;
    }
    try {
        if (const std::shared_ptr<spdlog::logger> logger = defaultLogger()) {
            logger->log(spdlog::source_loc{file, line, function}, toSpdlog(level), "{}", text);
        }
    } catch (...) {
        // spdlog hands std::exceptions to its error handler but rethrows anything else, and a host's sink may
        // throw anything: callers that must not throw lose the record instead.
    }
}

void writeUnexpectedValueRecord(const char* file, int line, const char* function, const char* signature,
                                unsigned int value) noexcept
{
    try {
        writeLogRecord(file, line, function, LogLevel::warn,
                       fmt::format("Switch unexpected value {0} in function ({1}:{2} {3})", value, file, line,
                                   signature));
    } catch (...) {
        // Only running out of memory gets here; the warning is lost with the text.
    }
}

TAV_END_NAMESPACE(base)
