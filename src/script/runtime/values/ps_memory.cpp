/*
 * Refuses script allocations before they are made. The outermost TPSMemoryScope on a thread
 * registers itself in t_scope, where both checks find the budget and the running sum; with no
 * scope or a zero budget just the object limit holds.
 */
#include "script/runtime/values/ps_memory.h"

#include "script/runtime/values/ps_errors.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_PS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_PS_ASAN 1
#endif

#if defined(VESK_PS_ASAN)
#include <cstddef>
// From the sanitizer's run-time library (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesk::ps {

namespace {
thread_local TPSMemoryScope* t_scope = nullptr;
// Below these the heap is not asked (asking walks the allocator's arenas).
constexpr std::uint64_t kAskAtOnce = std::uint64_t{1} << 20;
constexpr std::uint64_t kAskAfter = std::uint64_t{4} << 20;
} // namespace

std::uint64_t PSHeapInUse()
{
#if defined(VESK_PS_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    // Large blocks that glibc maps separately are not in uordblks, so hblkhd is added.
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

TPSMemoryScope::TPSMemoryScope(std::uint64_t budget, std::uint64_t baseline)
    : FOuter(t_scope), FBudget(budget), FBaseline(baseline)
{
    if (!FOuter)
        t_scope = this;
}

TPSMemoryScope::~TPSMemoryScope()
{
    // A nested scope never registered itself, so its end leaves the outer one in place.
    if (t_scope == this)
        t_scope = FOuter;
}

void PSCheckAllocation(std::uint64_t bytes)
{
    if (bytes > kMaxObjectBytes)
        throw EPSRuntimeError("Out of memory");
    TPSMemoryScope* s = t_scope;
    if (!s || !s->FBudget)
        return;
    // Many small pieces add up as surely as one big one.
    s->FPending += bytes;
    // Pieces of 1 KB reach the heap query at the 4096th, when the sum is 4 MB.
    if (bytes < kAskAtOnce && s->FPending < kAskAfter)
        return;
    s->FPending = 0;
    const std::uint64_t now = PSHeapInUse();
    // Compared as sums because now may be below the baseline, where an unsigned subtraction would
    // wrap. With baseline 100 MB, budget 512 MB and 600 MB in use, 10 MB passes and 20 MB throws.
    if (now && now + bytes > s->FBaseline + s->FBudget)
        throw EPSRuntimeError("Out of memory");
}

bool PSCountAllocation(std::uint64_t bytes)
{
    TPSMemoryScope* s = t_scope;
    if (!s || !s->FBudget)
        return bytes <= kMaxObjectBytes;
    // Nothing is added on false: PSCheckAllocation adds the bytes itself and they would count
    // twice.
    if (bytes >= kAskAtOnce || s->FPending + bytes >= kAskAfter)
        return false;
    s->FPending += bytes;
    return true;
}

} // namespace vesk::ps
