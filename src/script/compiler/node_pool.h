#pragma once
// Blocks for the compiler's short-lived tree nodes. A long story makes and drops
// hundreds of thousands of expression nodes, most of them a few dozen bytes; the
// general heap costs far more per node than handing back the block dropped last.
// Each thread keeps its own small lists of free blocks by size; a block may be
// freed on another thread than it was made on (it joins that thread's list).
#include <cstddef>

namespace vesk::script {

void* NodeAlloc(std::size_t size);
void NodeFree(void* p, std::size_t size) noexcept;

// Derive from this (or repeat its two operators) to take a class's blocks from here.
struct TPSPooledNode {
    static void* operator new(std::size_t size) { return NodeAlloc(size); }
    static void operator delete(void* p, std::size_t size) noexcept { NodeFree(p, size); }
};

} // namespace vesk::script
