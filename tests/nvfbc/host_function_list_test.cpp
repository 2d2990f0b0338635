// A host application whose own capture header, included before ours, is of a later API than the binding's 1.6: its
// function list has API 1.9's size, 184 bytes, one slot more than 1.6's at the end. These declarations stand in for
// that header, abridged: the published guard, the names the binding and this host use, the parameter structures down
// to their version words. The binding's inline operations must still read the entries where the library wrote
// them: each one must reach its own entry of the stand-in library, which records every call by its entry's name.
#define _NVFBC_H_

#include <stdint.h>

extern "C" {

typedef enum _NVFBCSTATUS {
    NVFBC_SUCCESS = 0,
    NVFBC_ERR_API_VERSION,
    NVFBC_ERR_INTERNAL,
    NVFBC_ERR_INVALID_PARAM,
    NVFBC_ERR_INVALID_PTR,
    NVFBC_ERR_INVALID_HANDLE,
    NVFBC_ERR_MAX_CLIENTS,
    NVFBC_ERR_UNSUPPORTED,
    NVFBC_ERR_OUT_OF_MEMORY,
    NVFBC_ERR_BAD_REQUEST,
    NVFBC_ERR_X,
    NVFBC_ERR_GLX,
    NVFBC_ERR_GL,
    NVFBC_ERR_CUDA,
    NVFBC_ERR_ENCODER,
    NVFBC_ERR_CONTEXT,
    NVFBC_ERR_MUST_RECREATE,
} NVFBCSTATUS;

typedef uint64_t NVFBC_SESSION_HANDLE;

#define TAV_HOST_PARAMS(tag, name) \
    typedef struct tag {           \
        uint32_t dwVersion;        \
    } name;
TAV_HOST_PARAMS(_NVFBC_CREATE_HANDLE_PARAMS, NVFBC_CREATE_HANDLE_PARAMS)
TAV_HOST_PARAMS(_NVFBC_DESTROY_HANDLE_PARAMS, NVFBC_DESTROY_HANDLE_PARAMS)
TAV_HOST_PARAMS(_NVFBC_BIND_CONTEXT_PARAMS, NVFBC_BIND_CONTEXT_PARAMS)
TAV_HOST_PARAMS(_NVFBC_RELEASE_CONTEXT_PARAMS, NVFBC_RELEASE_CONTEXT_PARAMS)
TAV_HOST_PARAMS(_NVFBC_GET_STATUS_PARAMS, NVFBC_GET_STATUS_PARAMS)
TAV_HOST_PARAMS(_NVFBC_CREATE_CAPTURE_SESSION_PARAMS, NVFBC_CREATE_CAPTURE_SESSION_PARAMS)
TAV_HOST_PARAMS(_NVFBC_DESTROY_CAPTURE_SESSION_PARAMS, NVFBC_DESTROY_CAPTURE_SESSION_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOSYS_SETUP_PARAMS, NVFBC_TOSYS_SETUP_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOSYS_GRAB_FRAME_PARAMS, NVFBC_TOSYS_GRAB_FRAME_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOCUDA_SETUP_PARAMS, NVFBC_TOCUDA_SETUP_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOCUDA_GRAB_FRAME_PARAMS, NVFBC_TOCUDA_GRAB_FRAME_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOGL_SETUP_PARAMS, NVFBC_TOGL_SETUP_PARAMS)
TAV_HOST_PARAMS(_NVFBC_TOGL_GRAB_FRAME_PARAMS, NVFBC_TOGL_GRAB_FRAME_PARAMS)
#undef TAV_HOST_PARAMS

// API 1.6's 21 entries in their order, then the one that later APIs added; the host's own entry types.
typedef NVFBCSTATUS (*PHOSTENTRY)(const NVFBC_SESSION_HANDLE, void*);
typedef struct {
    uint32_t dwVersion;
    const char* (*nvFBCGetLastErrorStr)(const NVFBC_SESSION_HANDLE);
    NVFBCSTATUS (*nvFBCCreateHandle)(NVFBC_SESSION_HANDLE*, NVFBC_CREATE_HANDLE_PARAMS*);
    PHOSTENTRY entriesOfApi16[19];
    PHOSTENTRY entryOfALaterApi;
} NVFBC_API_FUNCTION_LIST;

}

static_assert(sizeof(NVFBC_API_FUNCTION_LIST) == 184, "API 1.9's function list");

#include <tav/nvidia/nvfbc>

#include "control.h"
#include "operations.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <vector>

namespace {

using tav::nvidia::NvFBC;
using tav::test::nvfbc::Call;
using tav::test::nvfbc::operations;
using tav::test::nvfbc::standin;
using tav::test::nvfbc::text;

TEST(NvFBCHostFunctionList, EveryOperationReachesItsOwnEntry)
{
    const tav::nvidia::Result loaded = NvFBC::instance().loadLib();
    ASSERT_TRUE(loaded) << text(loaded.error().message());
    // Every entry fails with a status of its own, so that the error says which entry ran as well as the record.
    const auto statusOf = [](std::size_t operation) { return static_cast<NVFBCSTATUS>(NVFBC_ERR_API_VERSION + operation); };
    constexpr unsigned long handle = 7;
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(operations[i].name);
        standin().reset();
        for (std::size_t j = 0; j < std::size(operations); ++j) {
            standin().statuses[operations[j].entry] = statusOf(j);
        }
        const auto outcome = operations[i].invoke(handle);
        EXPECT_EQ(standin().calls, (std::vector<Call>{{operations[i].entry, handle, operations[i].version},
                                                      {"nvFBCGetLastErrorStr", handle, 0}}));
        EXPECT_EQ(outcome.version, operations[i].version);
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().value().status, statusOf(i));
    }
}

}  // namespace
