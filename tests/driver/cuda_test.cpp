// The CUDA binding against NVIDIA's libcuda on a machine without a GPU: every entry point resolves, and cuInit's
// refusal comes back with the driver's own status and text.
#include "branches.h"
#include "support.h"

#include <tav/nvidia/cuda>
#include <tav/nvidia/dlerrordomain>

#include <dlfcn.h>

namespace tav::test::driver {
namespace {

using tav::nvidia::Cuda;
using tav::nvidia::detail::cuda_error_domain;

// The file the package installs; the binding opens it as libcuda.so or libcuda.so.1.
std::string driverFile()
{
    return "libcuda.so." + release();
}

struct InitCase {
    unsigned int flags;
    int status;
    std::string message;
};

// Every branch refuses flags other than 0 alike; what it answers to 0 is its own.
InitCase expected(unsigned int flags)
{
    if (flags != 0) {
        return {flags, cudaInvalidValue, "CUDA failed: invalid argument"};
    }
    return {flags, branch().initStatus, branch().initMessage};
}

class CudaInit : public ::testing::TestWithParam<unsigned int> {};

// cuInit is the 29th of the 31 entries and the last two are resolved before it is called: a CUDA error from it
// (rather than a loader error) shows that NVIDIA's library exports every symbol under the binding's names.
TEST_P(CudaInit, FailsWithTheDriversStatusTextAndOrigin)
{
    const InitCase expected = driver::expected(GetParam());
    LogCapture capture;

    const auto loaded = Cuda::instance().loadLib(expected.flags);

    const auto* value = valueOf<cuda_error_domain>(loaded);
    ASSERT_NE(value, nullptr) << domainOf(loaded) << ": " << messageOf(loaded);
    EXPECT_EQ(static_cast<int>(value->status), expected.status);
    EXPECT_EQ(messageOf(loaded), expected.message);
    EXPECT_EQ(domainOf(loaded), "cuda error domain");
    EXPECT_TRUE(startsWith(text(value->origin), "(src/cuda:87)\n")) << text(value->origin);
    const auto records = creationRecords(capture);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(startsWith(records[0], "Create error in 'cuda error domain': " + expected.message +
                                           " [] (src/cuda:87)\n"))
        << records[0];
}

INSTANTIATE_TEST_SUITE_P(Driver, CudaInit, ::testing::Values(0u, 1u),
                         [](const auto& info) { return "Flags" + std::to_string(info.param); });

// cuInit has run in libcuda, whatever it answered, and may have left threads or callbacks of the driver's running in
// it (555's failed cuInit leaves a thread that crashes once libcuda is unmapped): the binding closes its handle, and
// the library stays mapped for the rest of the process.
TEST(CudaDriver, AFailedLoadLeavesTheLibraryMapped)
{
    ASSERT_FALSE(mapped(driverFile()));
    const auto loaded = Cuda::instance().loadLib(0);
    ASSERT_NE(valueOf<cuda_error_domain>(loaded), nullptr) << messageOf(loaded);
    EXPECT_TRUE(mapped(driverFile()));

    // Nothing of the failed load is remembered: an operation loads afresh, in the library still mapped, and meets
    // the same refusal.
    LogCapture capture;
    int count = -1;
    const auto counted = Cuda::instance().deviceGetCount(&count);
    EXPECT_EQ(messageOf(counted), branch().initMessage);
    EXPECT_EQ(creationRecords(capture).size(), 1u);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(mapped(driverFile()));
}

// Run where the search path holds libcuda.so.1 but no libcuda.so, as many driver installations do.
TEST(CudaDriver, OpensTheVersionedNameWhenTheUnversionedIsAbsent)
{
    void* unversioned = dlopen("libcuda.so", RTLD_LAZY);
    ASSERT_EQ(unversioned, nullptr) << "libcuda.so is visible here";
    const auto loaded = Cuda::instance().loadLib(0);
    const auto* value = valueOf<cuda_error_domain>(loaded);
    ASSERT_NE(value, nullptr) << domainOf(loaded) << ": " << messageOf(loaded);
    EXPECT_EQ(static_cast<int>(value->status), branch().initStatus);
    EXPECT_TRUE(startsWith(text(value->origin), "(src/cuda:87)\n")) << text(value->origin);
}

// Run without the tunable that the branch's other cases get: where the loader refuses libcuda under both names, the
// binding reports the loader's text about the first.
TEST(CudaDriver, LoadsWhereTheSystemsLoaderAllowsItsStack)
{
    const auto loaded = Cuda::instance().loadLib(0);
    if (loaderRefusesLibcuda()) {
        const auto* value = valueOf<tav::nvidia::detail::dl_error_domain>(loaded);
        ASSERT_NE(value, nullptr) << domainOf(loaded) << ": " << messageOf(loaded);
        EXPECT_EQ(messageOf(loaded),
                  "dlopen() failed: libcuda.so: cannot enable executable stack as shared object requires: Invalid "
                  "argument");
        EXPECT_TRUE(startsWith(text(value->origin), "(src/cuda:61)\n")) << text(value->origin);
    } else {
        EXPECT_EQ(messageOf(loaded), branch().initMessage);
    }
}

}  // namespace
}  // namespace tav::test::driver
