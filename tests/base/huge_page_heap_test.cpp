// The heap that probe and decode start with: it must really be advised for huge pages,
// or the start-up it exists for quietly comes back (an allocation the compiler may drop,
// a threshold the C library refuses).

#include "base/huge_page_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

namespace tavrino {
namespace {

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The "THPeligible" value of the mapping that holds `address`, or -1 when none is found.
int hugePageEligibility(const void* address) {
    const auto where = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= where && where < to;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            return std::stoi(line.substr(12));
        }
    }
    return -1;
}

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

TEST(HugePageHeap, PicturesComeFromMemoryAdvisedForHugePages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's heap";
#endif
    const std::string mode = firstLine("/sys/kernel/mm/transparent_hugepage/enabled");
    if (mode.empty() || mode.find("[never]") != std::string::npos)
        GTEST_SKIP() << "transparent huge pages are off on this machine";

    reserveHugePageHeap();
    // The heap has grown by the reservation, and its top is advised.
    const auto* top = static_cast<const char*>(sbrk(0));
    EXPECT_EQ(hugePageEligibility(top - 1), 1);
    // Pictures of a 4K P010 stream (25 MB), which used to get mappings of their own with
    // small pages, now come from that heap.
    const std::unique_ptr<void, FreeDeleter> picture(std::malloc(24'883'200));
    ASSERT_NE(picture, nullptr);
    EXPECT_LT(static_cast<const char*>(picture.get()), top);
    EXPECT_EQ(hugePageEligibility(static_cast<const char*>(picture.get()) + 24'883'199), 1);
}

}  // namespace
}  // namespace tavrino
