#pragma once
// Memory bounds of a script run. Two limits hold for everything a script makes
// from a count or by joining: one object (a string or an array) is at most
// 256 MB, and one run may add at most its budget (a setting of the executer,
// a few hundred MB by default) to the heap. Both fail with the out-of-memory
// error, so a runaway script ends instead of eating the machine.
#include <cstdint>

namespace vesk::ps {

inline constexpr std::uint64_t kMaxObjectBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{512} << 20;

// Bytes the process holds on its heap now (0 where the platform cannot tell;
// the budget is then not enforced, the object limit still is).
std::uint64_t PSHeapInUse();

// Called before a string or array of `bytes` is made: throws EPSRuntimeError
// ("Out of memory") when it passes the object limit, or when the running
// script's heap growth would pass its budget.
void PSCheckAllocation(std::uint64_t bytes);
// PSCheckAllocation where it would neither fail nor look at the heap: the bytes counted
// (true); else nothing done (false), for the caller to leave the allocation to a path
// that checks it.
bool PSCountAllocation(std::uint64_t bytes);

// The budget of the script run on this thread, while it lives (set by RunScript;
// a nested run keeps the outer run's budget).
class TPSMemoryScope {
public:
    TPSMemoryScope(std::uint64_t budget, std::uint64_t baseline);
    ~TPSMemoryScope();
    TPSMemoryScope(const TPSMemoryScope&) = delete;
    TPSMemoryScope& operator=(const TPSMemoryScope&) = delete;

private:
    TPSMemoryScope* FOuter;
    std::uint64_t FBudget, FBaseline, FPending = 0;
    friend void PSCheckAllocation(std::uint64_t bytes);
    friend bool PSCountAllocation(std::uint64_t bytes);
};

} // namespace vesk::ps
