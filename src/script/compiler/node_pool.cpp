#include "script/compiler/node_pool.h"

#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_NODE_POOL_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_NODE_POOL_OFF 1
#endif

namespace vesk::script {

#if !defined(VESK_NODE_POOL_OFF)
namespace {
// Sizes are kept in steps of 16 bytes up to 256; larger blocks go to the heap.
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = 16;
// A list holds at most this many blocks: what one tree frees at once is far less,
// and a thread never keeps more than a few hundred kilobytes.
constexpr std::size_t kMaxKept = 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Set once the thread's lists are gone: blocks freed later (by objects the thread
// destroys after them) go straight back to the heap. Plain data, so always readable.
thread_local bool t_closed = false;

struct Lists {
    FreeBlock* head[kClasses] = {};
    std::size_t count[kClasses] = {};
    // Gives the kept blocks back when the thread ends.
    ~Lists()
    {
        t_closed = true;
        for (std::size_t c = 0; c < kClasses; ++c)
            while (FreeBlock* b = head[c]) {
                head[c] = b->next;
                ::operator delete(b);
            }
    }
};
thread_local Lists t_lists;

std::size_t ClassOf(std::size_t size) { return (size + kStep - 1) / kStep - 1; }
} // namespace
#endif

void* NodeAlloc(std::size_t size)
{
#if !defined(VESK_NODE_POOL_OFF)
    std::size_t c = ClassOf(size);
    if (c < kClasses) {
        if (FreeBlock* b = t_closed ? nullptr : t_lists.head[c]) {
            t_lists.head[c] = b->next;
            --t_lists.count[c];
            return b;
        }
        return ::operator new((c + 1) * kStep);
    }
#endif
    return ::operator new(size);
}

void NodeFree(void* p, std::size_t size) noexcept
{
    if (!p) return;
#if !defined(VESK_NODE_POOL_OFF)
    std::size_t c = ClassOf(size);
    if (c < kClasses && !t_closed && t_lists.count[c] < kMaxKept) {
        auto* b = static_cast<FreeBlock*>(p);
        b->next = t_lists.head[c];
        t_lists.head[c] = b;
        ++t_lists.count[c];
        return;
    }
#else
    (void)size;
#endif
    ::operator delete(p);
}

} // namespace vesk::script
