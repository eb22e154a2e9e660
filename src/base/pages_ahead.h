#pragma once
// Fresh pages for a large buffer that is filled front to back (the translated
// scenario, a long story's code and debug stream), brought in a stretch ahead of
// the writes by one call each, as huge pages where the buffer spans whole ones.
// Taken one fault at a time they cost a long story's first start tens of
// milliseconds on a virtual machine, where each fault costs more than the page's
// writes. Only hints: no byte changes, and where a call is missing or refused the
// pages come as they are touched.
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vesk {

// The pages of [p, p + n) brought in by one call, for memory about to be written
// whole (a table sized up front, the new room of a list that grew); a few pages
// are left to come as they are touched.
inline void PagesIn([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (n < (std::size_t{64} << 10))
        return;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (at + page - 1) & ~(page - 1), end = (at + n) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

class TPagesAhead {
public:
    // A buffer with less room than this is left alone: its pages are few.
    static constexpr std::size_t kMinRoom = std::size_t{256} << 10;
    static constexpr std::size_t kStretch = std::size_t{256} << 10;

    // Called now and then with the buffer's start, bytes written and room; cheap
    // while the writes are well behind the pages already brought in.
    void Keep(const char* data, std::size_t size, std::size_t capacity)
    {
        if (data == FData && size + kStretch / 2 <= FDone)
            return;
        Advance(data, size, capacity);
    }

private:
    void Advance(const char* data, std::size_t size, std::size_t capacity)
    {
        const bool fresh = data != FData; // a new buffer, or the old one regrown elsewhere
        if (fresh) {
            FData = data;
            FDone = size;
        }
        if (capacity < kMinRoom || FDone >= capacity) {
            FDone = static_cast<std::size_t>(-1); // nothing more to do for this buffer
            return;
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (fresh) {
            constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
            const auto at = reinterpret_cast<std::uintptr_t>(data);
            const std::uintptr_t begin = (at + huge - 1) & ~(huge - 1), end = (at + capacity) & ~(huge - 1);
            if (end > begin)
                madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
#endif
        const std::size_t from = FDone > size ? FDone : size;
        const std::size_t to = capacity - from > kStretch ? from + kStretch : capacity;
        FDone = to;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t begin = (at + from) & ~(page - 1), end = (at + to) & ~(page - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    }

    const char* FData = nullptr;
    std::size_t FDone = 0; // bytes from FData on whose pages are in
};

} // namespace vesk
