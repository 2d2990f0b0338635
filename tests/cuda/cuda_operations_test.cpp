// Every operation against the complete stand-in: its own entry point, the caller's arguments, its own line.
#include "operation_table.h"

#include "log_capture.h"

#include <cstring>
#include <set>
#include <string>

namespace tav::test::cuda {
namespace {

using CudaOperations = CudaFixture;

// Each operation runs twice. The first pass runs with every status 0 and checks that exactly one
// driver call arrives with the caller's arguments. The second pass runs with a failing status of
// its own and checks the error's status, message and origin, and that one log record is written.
TEST_F(CudaOperations, ForwardTheirArgumentsAndWrapTheStatusWithTheirLine)
{
    OutParameters out{};
    // The operations write their results through `out`, so `out` has to live until the loop ends.
    const std::vector<Operation> table = operations(out);
    ASSERT_EQ(table.size(), 29u);
    std::set<Entry> reached;
    // The pre-increment below gives each operation its own failing status (701 for the first, 702
    // for the second, and so on), so a status taken from the wrong call would show up.
    int status = 700;
    for (const Operation& op : table) {
        SCOPED_TRACE(op.name);
        // Collecting the entries in a set lets the final check prove that the 29 operations reach
        // 29 distinct entry points, none of them twice.
        reached.insert(op.entry);
        // reset clears the recorded calls and statuses but leaves the binding loaded, so only the
        // first iteration sees the cuInit of the load.
        reset();
        ASSERT_FALSE(op.call(cuda()).has_error());
        std::vector<Call> recorded = calls();
        ASSERT_FALSE(recorded.empty());
        // The first operation also performs the load.
        if (recorded.front().entry == Entry::cuInit) {
            recorded.erase(recorded.begin());
        }
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].entry, op.entry);
        EXPECT_EQ(recorded[0].arguments, op.arguments);

        reset();
        // Only the operation's own entry fails; cuGetErrorString keeps status 0, so the message
        // text comes from the driver.
        setStatus(op.entry, ++status);
        // Using the operation's name as the driver text makes the expected message "CUDA failed: "
        // plus that name unique to each operation.
        setErrorText(TextMode::text, op.name);
        LogCapture capture;
        const Result result = op.call(cuda());
        const auto* value = valueOf<cuda_error_domain>(result);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->status, status);
        EXPECT_EQ(text(result.error().message()), std::string("CUDA failed: ") + op.name);
        EXPECT_TRUE(startsWith(text(value->origin), originPrefix(op.line))) << text(value->origin);
        EXPECT_EQ(calls(op.entry).size(), 1u);
        const auto textCalls = calls(Entry::cuGetErrorString);
        ASSERT_EQ(textCalls.size(), 1u);
        // cuGetErrorString records the failing status as its first argument, which ties the text
        // to this failure.
        EXPECT_EQ(textCalls[0].arguments.at(0), static_cast<std::uint64_t>(status));
        EXPECT_EQ(capture.records().size(), 1u);
        // An error of an operation leaves the driver loaded.
        EXPECT_TRUE(calls(Entry::cuInit).empty());
    }
    EXPECT_EQ(reached.size(), 29u);
    EXPECT_EQ(calls(Entry::cuInit).size(), 0u);
}

TEST_F(CudaOperations, DriverVersionReachesTheCaller)
{
    int version = 0;
    ASSERT_FALSE(cuda().driverGetVersion(&version).has_error());
    EXPECT_EQ(version, 12040);
}

TEST_F(CudaOperations, DriverVersionOfAnEmptiedTableIs1000WithoutCallingTheDriver)
{
    // Loading and then clearing the table leaves the library loaded with no entry points. The
    // version is still answered, with 1000, without any call or log record.
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    cuda().setFuncsToNullptr();
    reset();
    LogCapture capture;
    int version = 0;

    EXPECT_FALSE(cuda().driverGetVersion(&version).has_error());

    EXPECT_EQ(version, 1000);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(CudaOperations, EmptiedTableGivesEachOtherOperationAnErrorAtItsLine)
{
    OutParameters out{};
    std::vector<Operation> table = operations(out);
    table.erase(table.begin());
    ASSERT_EQ(table.size(), 28u);
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    cuda().setFuncsToNullptr();
    reset();
    const std::string message = "CUDA failed: the binding's entry points were cleared; call unloadLib so that the "
                                "next operation loads the driver again";
    for (const Operation& op : table) {
        SCOPED_TRACE(op.name);
        OutParameters before;
        // Both the scratch copy and the shared out parameters get the same fill byte, so an equal
        // comparison afterwards proves the failing operation wrote nothing through its out
        // pointers.
        std::memset(&before, 0x5a, sizeof before);
        std::memset(&out, 0x5a, sizeof out);
        LogCapture capture;

        const Result result = op.call(cuda());

        const auto* value = valueOf<cuda_error_domain>(result);
        ASSERT_NE(value, nullptr);
        // CUDA_ERROR_NOT_INITIALIZED
        EXPECT_EQ(value->status, 3);
        EXPECT_EQ(text(result.error().message()), message);
        EXPECT_TRUE(startsWith(text(value->origin), originPrefix(op.line))) << text(value->origin);
        EXPECT_EQ(capture.records().size(), 1u);
        EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
    }
    // Neither the operations nor their error texts reached the driver, and it was not loaded again: the one load
    // opened and pinned it.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(dl::cudaOpens().size(), 2u);
}

TEST_F(CudaOperations, UnloadAfterEmptyingTheTableLetsEveryOperationLoadAgain)
{
    OutParameters out{};
    for (const Operation& op : operations(out)) {
        SCOPED_TRACE(op.name);
        // The explicit load, the cleared table and the unload force the operation to perform a
        // complete load of its own.
        ASSERT_FALSE(cuda().loadLib(3).has_error());
        cuda().setFuncsToNullptr();
        ASSERT_FALSE(cuda().unloadLib().has_error());
        reset();

        EXPECT_FALSE(op.call(cuda()).has_error());

        const std::vector<Call> recorded = calls();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].entry, Entry::cuInit);
        // The load made by the operation initialises with flags 0, whatever the flags of the
        // loadLib before it, whose calls reset removed.
        EXPECT_EQ(recorded[0].arguments, std::vector<std::uint64_t>{0});
        EXPECT_EQ(recorded[1].entry, op.entry);
        EXPECT_EQ(recorded[1].arguments, op.arguments);
        // Unloading at the end of each round means the next loadLib starts from an unloaded
        // binding.
        static_cast<void>(cuda().unloadLib());
    }
}

TEST_F(CudaOperations, SameFailureTwiceGivesEquivalentErrors)
{
    // The two frees differ only in their pointer and fail with the same status 1, so equivalent
    // errors show that the pointer takes no part in the comparison.
    setStatus(Entry::cuMemFree_v2, 1);
    const Result first = cuda().memFree(1);
    const Result second = cuda().memFree(2);
    const auto* firstValue = valueOf<cuda_error_domain>(first);
    ASSERT_NE(firstValue, nullptr);
    // The first error is rewrapped as a typed status_code so that equivalent compares against the
    // cuda domain directly.
    const system_error2::status_code<cuda_error_domain> typed(system_error2::in_place, *firstValue);
    EXPECT_TRUE(second.error().equivalent(typed));
    // Both errors carry the origin prefix of memFree's call site in src/cuda.
    EXPECT_TRUE(startsWith(text(firstValue->origin), originPrefix(265)));
    EXPECT_TRUE(startsWith(text(valueOf<cuda_error_domain>(second)->origin), originPrefix(265)));
}

TEST_F(CudaOperations, DriverTextsAreCopiedVerbatimOrReplacedByTheStatus)
{
    struct Case {
        TextMode mode;
        const char* text;
        int status;
        const char* message;
    };
    // The text is copied without formatting, so percent signs and braces survive. An empty text, a
    // null text or an untouched pointer all fall back to "code N", with a negative status such as
    // -5 printed as it is.
    const Case cases[] = {
        {TextMode::text, "invalid argument", 1, "CUDA failed: invalid argument"},
        {TextMode::text, "100% %s%n {} {0}", 2, "CUDA failed: 100% %s%n {} {0}"},
        {TextMode::text, "", 3, "CUDA failed: code 3"},
        {TextMode::null, nullptr, 999, "CUDA failed: code 999"},
        {TextMode::untouched, nullptr, -5, "CUDA failed: code -5"},
    };
    // Loading once before the cases lets every wrapResult ask the driver's cuGetErrorString for
    // its text.
    ASSERT_FALSE(cuda().loadLib(0).has_error());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        setErrorText(c.mode, c.text);
        LogCapture capture;
        // wrapResult takes the file and position from its caller, so an origin of another module
        // such as src/cuvid appears verbatim.
        const Result result = cuda().wrapResult(static_cast<CUresult>(c.status), "src/cuvid", 77);
        EXPECT_EQ(text(result.error().message()), c.message);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        const auto* value = valueOf<cuda_error_domain>(result);
        ASSERT_NE(value, nullptr);
        EXPECT_TRUE(startsWith(text(value->origin), "(src/cuvid:77)\n"));
        // The log record holds the domain name, the final message and the same origin the error
        // carries.
        EXPECT_EQ(records[0].text, creationRecord("cuda error domain", c.message, text(value->origin)));
    }
}

}  // namespace
}  // namespace tav::test::cuda

namespace {

// The driver's published x86-64 layouts of the descriptors declared on top of nv-codec-headers.
static_assert(sizeof(CUDA_MEMCPY3D) == 200 && alignof(CUDA_MEMCPY3D) == 8);
static_assert(offsetof(CUDA_MEMCPY3D, srcMemoryType) == 32 && offsetof(CUDA_MEMCPY3D, reserved0) == 64);
static_assert(offsetof(CUDA_MEMCPY3D, dstMemoryType) == 120 && offsetof(CUDA_MEMCPY3D, reserved1) == 152);
static_assert(offsetof(CUDA_MEMCPY3D, WidthInBytes) == 176 && offsetof(CUDA_MEMCPY3D, Depth) == 192);
static_assert(sizeof(CUDA_MEMCPY3D_PEER) == 200 && alignof(CUDA_MEMCPY3D_PEER) == 8);
// srcContext at 64 and dstContext at 152 sit where CUDA_MEMCPY3D has reserved0 and reserved1, so
// both descriptors keep one 200-byte layout.
static_assert(offsetof(CUDA_MEMCPY3D_PEER, srcContext) == 64 && offsetof(CUDA_MEMCPY3D_PEER, dstContext) == 152);
static_assert(offsetof(CUDA_MEMCPY3D_PEER, dstHost) == 128 && offsetof(CUDA_MEMCPY3D_PEER, Depth) == 192);

}  // namespace
