// Repeats a failing load many times and expects the process to hold afterwards exactly what it held before.
#pragma once

#include <tav/nvidia/result>

#include <functional>
#include <string>

namespace tav::test {

// What a failed load leaves of the driver library: nothing when it failed before the driver's initialisation ran;
// the library mapped, once, when it failed in or after that initialisation, which may leave threads or callbacks of
// the driver's running in it.
enum class Library { unmapped, mappedOnce };

// attempt makes one load that must fail; libraryFile is the driver library's file name, whose mappings are counted.
void expectFailedLoadsReleaseEverything(const std::string& libraryFile, Library left,
                                        const std::function<tav::nvidia::Result()>& attempt);

}  // namespace tav::test
