#include "process_resources.h"

#include <dirent.h>
#include <malloc.h>

#include <fstream>

// GCC says AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAV_TEST_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_TEST_ADDRESS_SANITIZER
#endif
#endif

#ifdef TAV_TEST_ADDRESS_SANITIZER
// The sanitizer runtime's count; GCC installs no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tav::test {

bool underAddressSanitizer()
{
#ifdef TAV_TEST_ADDRESS_SANITIZER
    return true;
#else
    return false;
#endif
}

std::size_t heapInUse()
{
#ifdef TAV_TEST_ADDRESS_SANITIZER
    // The sanitizer's allocator serves every allocation; glibc's arena then stays untouched.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

namespace {

std::size_t entries(const char* directoryName)
{
    DIR* directory = opendir(directoryName);
    if (directory == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(directory)) {
        count += entry->d_name[0] != '.';
    }
    closedir(directory);
    return count;
}

// The mappings whose lines end with suffix; all of them for an empty one.
std::size_t mappingsEndingWith(const std::string& suffix)
{
    std::ifstream maps("/proc/self/maps");
    std::size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return count;
}

}  // namespace

std::size_t openDescriptors()
{
    // The directory's own descriptor is listed too, when it could be opened.
    const std::size_t listed = entries("/proc/self/fd");
    return listed == 0 ? 0 : listed - 1;
}

std::size_t threadCount() { return entries("/proc/self/task"); }

std::size_t allMappings() { return mappingsEndingWith(""); }

std::size_t libraryMappings(const std::string& libraryFile) { return mappingsEndingWith("/" + libraryFile); }

ProcessResources processResources(const std::string& libraryFile)
{
    const std::size_t heap = heapInUse();
    return {heap, openDescriptors(), libraryMappings(libraryFile)};
}

std::string describe(const ProcessResources& resources)
{
    return "heap " + std::to_string(resources.heapInUse) + " bytes, " + std::to_string(resources.openDescriptors) +
           " descriptors, " + std::to_string(resources.libraryMappings) + " mappings";
}

}  // namespace tav::test
