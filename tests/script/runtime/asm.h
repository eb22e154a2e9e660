/*
 * Builds bytecode whose jumps may target positions not yet written. Plain instructions go straight
 * through w, while the jump helpers write a placeholder and record a fix for it. Bind gives a
 * label its position, and Done resolves the recorded fixes in one pass. Each label that is jumped
 * to must therefore be bound before Done is called.
 */
#pragma once
// Label-aware helper over TPSCodeWriter for writing test procedure bodies.
#include <string>
#include <vector>

#include "script/runtime/interp/ps_assembler.h"

namespace vesk::ps::test {

struct Asm {
    TPSCodeWriter w;
    // A label is an index into labels and holds SIZE_MAX until it is bound.
    int NewLabel()
    {
        labels.push_back(SIZE_MAX);
        return static_cast<int>(labels.size() - 1);
    }
    void Bind(int l) { labels[static_cast<std::size_t>(l)] = w.Here(); }
    Asm& Jump(std::uint8_t op, int l)
    {
        w.Op(op);
        const auto at = w.Placeholder();
        fixes.push_back({at, w.Here(), l, false});
        return *this;
    }
    // opCondGoto / opCondNotGoto: the offset counts from the end of the operand.
    Asm& CondJump(std::uint8_t op, int l, std::uint32_t var)
    {
        w.Op(op);
        const auto at = w.Placeholder();
        // The variable is written before the fix is recorded, so that w.Here() lies past the whole
        // operand.
        w.Var(var);
        fixes.push_back({at, w.Here(), l, false});
        return *this;
    }
    // Labels of -1 mean "none".
    Asm& EnterTry(int fin, int exc, int fin2, int end)
    {
        w.Op(opEnterTry);
        std::size_t at[4];
        for (auto& a : at)
            a = w.Placeholder();
        const int ls[4] = {fin, exc, fin2, end};
        // All four placeholders are already written here, so the offsets share one end position.
        for (int i = 0; i < 4; ++i) {
            if (ls[i] < 0)
                w.PatchU32(at[i], 0xFFFFFFFFu);
            else
                fixes.push_back({at[i], w.Here(), ls[i], true});
        }
        return *this;
    }
    Asm& LeaveTry(std::uint8_t part)
    {
        w.Op(opLeaveTryPart).Byte(part);
        return *this;
    }
    // break/continue out of `count` try statements to label l.
    Asm& LeaveTryJump(std::uint32_t count, int l)
    {
        w.Op(opLeaveTryPart).Byte(tpLeave).U32(count);
        const auto at = w.Placeholder();
        fixes.push_back({at, w.Here(), l, false});
        return *this;
    }
    std::string Done()
    {
        for (const auto& f : fixes)
            w.Patch(f.at, f.end, labels[static_cast<std::size_t>(f.label)]);
        return w.Code();
    }

    struct Fix {
        // at is where the placeholder sits; end is the position the offset is counted from.
        std::size_t at, end;
        int label;
        bool u32;
    };
    std::vector<std::size_t> labels;
    std::vector<Fix> fixes;
};

} // namespace vesk::ps::test
