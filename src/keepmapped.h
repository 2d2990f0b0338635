// Keeps a driver library mapped once its initialisation has run.
#pragma once

#include <tav/base/abi>

#include <dlfcn.h>

TAV_BEGIN_NAMESPACE(nvidia::detail)

// A driver's initialisation may leave threads or callbacks of its own running in the library's code, also when it
// fails: 555's failed cuInit leaves a thread that crashes once libcuda is unmapped. So the binding pins the library
// as soon as it has called that initialisation, whatever it answered, and before any dlclose; closing it later
// only drops the binding's reference, and a load that follows finds it mapped. name is the name the library was
// opened under, so that the pin finds it loaded and loads nothing.
inline void keepMapped(const char* name) noexcept
{
    dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

TAV_END_NAMESPACE(nvidia::detail)
