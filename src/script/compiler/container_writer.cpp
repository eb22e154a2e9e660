// Writes the compiled script container and the global part of the debug stream.
#include <algorithm>
#include <cstring>
#include <utility>

#include "script/compiler/compiler.h"

namespace vesk::script {

namespace {

// Shifting fixes the order as low byte first on any host: 0x1234 is written as 34 12 00 00.
void PutU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
// Copies the bytes as they lie in memory, so the order is that of the host, unlike PutU32.
template <class T> void PutRaw(std::string& s, const T& v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    s.append(b, sizeof(T));
}
void PutStr(std::string& s, const std::string& v) {
    PutU32(s, uint32_t(v.size()));
    s += v;
}
// The length prefix counts 16-bit units, not bytes: a prefix of 3 is followed by 6 bytes.
void PutU16Str(std::string& s, const std::u16string& v) {
    PutU32(s, uint32_t(v.size()));
    for (char16_t c : v) {
        s.push_back(char(c & 0xFF));
        s.push_back(char(c >> 8));
    }
}
// Overwrites four bytes that are already there; the string must reach at least to at + 4.
void PatchU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Width of an enumeration value: one byte up to 255, two up to 65535, else four.
uint8_t EnumWrittenCode(uint32_t high) { return high <= 255 ? btU8 : high <= 65535 ? btU16 : btU32; }

void WriteAttributes(std::string& out, const TPSAttributes& a) {
    PutU32(out, uint32_t(a.Count()));
    for (size_t i = 0; i < a.Count(); ++i) {
        const TPSAttribute* at = a.GetItem(i);
        // An attribute without a type still gets an entry, with an empty name, so that the count
        // written above stays true.
        PutStr(out, at->FAttribType ? at->FAttribType->FAttrName : std::string());
        PutU32(out, uint32_t(at->Count()));
        for (size_t k = 0; k < at->Count(); ++k) WriteTypedConstant(out, *at->GetValue(k));
    }
}

} // namespace

// Writes the final type number and then the value. The value carries no length of its own except
// for strings, so its width must follow from the type alone.
void WriteTypedConstant(std::string& out, const TIfRVariant& v) {
    const TPSType* t = v.FType;
    PutU32(out, t ? t->FFinalTypeNo : 0);
    switch (BaseTypeOf(t)) {
    case btU8: out.push_back(char(v.tu8)); break;
    case btS8: out.push_back(char(v.tS8)); break;
    case btChar: out.push_back(v.tchar); break;
    case btU16: PutRaw(out, v.tu16); break;
    case btS16: PutRaw(out, v.ts16); break;
    case btWideChar: PutRaw(out, uint16_t(v.twidechar)); break;
    case btU32: case btProcPtr: PutRaw(out, v.tu32); break;
    case btS32: PutRaw(out, v.ts32); break;
    case btSingle: PutRaw(out, v.tsingle); break;
    case btDouble: PutRaw(out, v.tdouble); break;
    case btExtended: PutRaw(out, v.textended); break;
    case btS64: PutRaw(out, v.ts64); break;
    case btCurrency: PutRaw(out, v.tcurrency); break;
    case btString: case btPChar: PutStr(out, v.tstring); break;
    case btWideString: PutU16Str(out, v.twidestring); break;
    case btUnicodeString: PutU16Str(out, v.tunistring); break;
    case btSet: {
        std::string bytes = v.tstring;
        // The copy is cut or padded to the size of the set type, so the width never depends on how
        // long the string happens to be.
        bytes.resize(static_cast<const TPSSetType*>(t)->ByteSize(), '\0');
        out += bytes;
        break;
    }
    case btEnum: {
        // The width comes from the highest value of the type, not from this value: with a highest
        // value of 300, even 3 takes two bytes. The type table below uses the same function, so
        // both agree.
        uint8_t code = EnumWrittenCode(static_cast<const TPSEnumType*>(t)->FHighValue);
        if (code == btU8) out.push_back(char(v.tu32 & 0xFF));
        else if (code == btU16) PutRaw(out, uint16_t(v.tu32));
        else PutRaw(out, v.tu32);
        break;
    }
    case btType: PutU32(out, v.ttype ? v.ttype->FFinalTypeNo : 0); break;
    default: break;
    }
}

// Builds FOutput in a fixed order: header, types, procedures, variables, then the script bodies.
// Procedure entries are written with empty offset and size fields, which are filled in once the
// bodies have their place. The result is false just when OnBeforeOutput refuses, and FOutput is
// then left as it was.
bool TPSPascalCompiler::MakeOutput() {
    if (OnBeforeOutput && !OnBeforeOutput(*this)) return false;
    std::string& out = FOutput;
    out.clear();

    // Stays at this marker when no procedure is named !MAIN. Otherwise it is the index in FProcs,
    // which is also the order in which the procedures are written.
    uint32_t mainProc = PSNoMainProc;
    for (size_t i = 0; i < FProcs.size(); ++i) {
        auto* ip = ProcAs<TPSInternalProcedure>(FProcs[i].get());
        if (ip && ip->FName == "!MAIN") {
            mainProc = uint32_t(i);
            break;
        }
    }

    // Global part of the debug stream: procedure names, then global variable names.
    std::string dbg(1, '\0');
    for (auto& pr : FProcs) {
        if (auto* ip = ProcAs<TPSInternalProcedure>(pr.get())) {
            // The main block adds no name, but the separator below is still written, so the
            // position of a name in the list equals its procedure number.
            if (ip->FName != "!MAIN") dbg += ip->FOriginalName;
        } else if (auto* ep = ProcAs<TPSExternalProcedure>(pr.get())) {
            if (ep->FRegProc) dbg += ep->FRegProc->FOrgName;
        }
        dbg.push_back('\1');
    }
    // The zero ends the procedure names, and the byte 1 opens the record of the global variables.
    dbg.push_back('\0');
    dbg.push_back('\1');
    for (auto& v : FVars) dbg += v->FOrgName + '\1';
    dbg.push_back('\0');
    WriteDebugData(dbg);

    // The counts in this header must match the entries that follow: one for each type number,
    // procedure and variable.
    PutU32(out, PSValidHeader);
    PutU32(out, PSCurrentBuildNo);
    PutU32(out, FCurrUsedTypeNo);
    PutU32(out, uint32_t(FProcs.size()));
    PutU32(out, uint32_t(FVars.size()));
    PutU32(out, mainProc);
    PutU32(out, 0);

    // Types, in final-number order.
    std::vector<TPSType*> slots(FCurrUsedTypeNo, nullptr);
    // FTypes need not be in the order of the final numbers. Since other entries refer to types by
    // number, each used type is put into the slot of its number first.
    for (auto& t : FTypes)
        if (t->FUsed && t->FFinalTypeNo < slots.size()) slots[t->FFinalTypeNo] = t.get();
    for (TPSType* t : slots) {
        if (!t) { // every number belongs to a used type; keep the table readable regardless
            out.push_back(char(btU8));
            PutU32(out, 0);
            continue;
        }
        std::string exportName = t->FExportName ? t->FName : std::string();
        uint8_t code = t->FBaseType;
        // Changes only the code that is written. The switch below still goes by the real base type
        // and picks the extra data from that.
        if (code == btType || code == btNotificationVariant) code = btU32;
        else if (code == btEnum) code = EnumWrittenCode(static_cast<TPSEnumType*>(t)->FHighValue);
        // The flag announces the name written after the type's own data, so both must depend on
        // the same exportName.
        out.push_back(char(code | (exportName.empty() ? 0 : PSTypeExportFlag)));
        switch (t->FBaseType) {
        case btRecord: {
            auto* r = static_cast<TPSRecordType*>(t);
            PutU32(out, uint32_t(r->RecValCount()));
            for (auto& f : r->FRecordSubVals) PutU32(out, f->FType ? f->FType->FFinalTypeNo : 0);
            break;
        }
        case btArray: {
            TPSType* e = static_cast<TPSArrayType*>(t)->FArrayTypeNo;
            PutU32(out, e ? e->FFinalTypeNo : 0);
            break;
        }
        case btStaticArray: {
            auto* a = static_cast<TPSStaticArrayType*>(t);
            PutU32(out, a->FArrayTypeNo ? a->FArrayTypeNo->FFinalTypeNo : 0);
            // For array[-1..3] this writes the length 5 and then the start -1, stored as FF FF FF
            // FF.
            PutU32(out, a->FLength);
            PutU32(out, uint32_t(a->FStartOffset));
            break;
        }
        case btSet: PutU32(out, static_cast<TPSSetType*>(t)->BitSize()); break;
        case btProcPtr: {
            const TPSParametersDecl& d = *static_cast<TPSProceduralType*>(t)->FProcDef;
            // One byte for the result, then one for each parameter, where out and var both count
            // as 1. A function with a plain and a var parameter gives 1, 0, 1.
            std::string modes(1, d.FResult ? '\1' : '\0');
            for (auto& prm : d.FParams) modes.push_back(prm->FMode == pmIn ? '\0' : '\1');
            PutStr(out, modes);
            break;
        }
        case btClass: PutStr(out, t->FName); break;
        case btInterface: {
            TPSInterface* i = static_cast<TPSInterfaceType*>(t)->FIntf;
            TPSInterface::TGuid g{};
            // An interface type without its description still writes a GUID of full size, which
            // keeps the entry readable.
            if (i) g = i->FGuid;
            out.append(reinterpret_cast<const char*>(g.data()), g.size());
            break;
        }
        default: break;
        }
        if (!exportName.empty()) PutStr(out, exportName);
        WriteAttributes(out, *t->FAttributes);
    }

    // Procedures; script bodies are patched in after the variable table.
    for (auto& pr : FProcs) {
        uint8_t attr = pr->FAttributes->Count() ? PSProcAttributes : 0;
        if (auto* ip = ProcAs<TPSInternalProcedure>(pr.get())) {
            // The form byte is followed by two words for body offset and size. The patches at the
            // end find them at this position plus 1 and plus 5, so this layout and those numbers
            // must change together.
            ip->FOutputDeclPosition = uint32_t(out.size());
            out.push_back(char(PSProcFormScript | attr));
            PutU32(out, 0);
            PutU32(out, 0);
            PutStr(out, ip->FName);
            PutStr(out, MakeExportDecl(*ip->FDecl));
        } else {
            TPSRegProc* rp = static_cast<TPSExternalProcedure*>(pr.get())->FRegProc;
            std::string name = rp ? rp->FName : std::string();
            if (name.size() > 255) name.resize(255); // refused at registration; never cut silently here
            if (rp && !rp->FImportDecl.empty()) {
                out.push_back(char(PSProcFormHostDecl | attr));
                // The declaration follows in either case; a routine without an exported name
                // writes a zero length in place of the name.
                if (rp->FExportName) {
                    out.push_back(char(name.size()));
                    out += name;
                } else out.push_back('\0');
                PutStr(out, rp->FImportDecl);
            } else {
                out.push_back(char(PSProcFormHostName | attr));
                out.push_back(char(name.size()));
                out += name;
            }
        }
        if (attr) WriteAttributes(out, *pr->FAttributes);
    }

    // The search runs backwards, so the last pointer type in FTypes wins. Variables saved as
    // pointers get its number, or 0 if there is none.
    TPSType* pointerType = nullptr;
    for (size_t i = FTypes.size(); i-- > 0;)
        if (FTypes[i]->FBaseType == btPointer) {
            pointerType = FTypes[i].get();
            break;
        }
    for (auto& v : FVars) {
        TPSType* t = v->FSaveAsPointer ? pointerType : v->FType;
        PutU32(out, t ? t->FFinalTypeNo : 0);
        if (v->FExportName.empty()) out.push_back('\0');
        else {
            out.push_back(char(PSVarExported));
            PutStr(out, v->FExportName);
        }
    }

    size_t bodies = 0;
    TPSInternalProcedure* first = nullptr;
    for (auto& pr : FProcs)
        if (auto* ip = ProcAs<TPSInternalProcedure>(pr.get())) {
            // An empty body gets a single return instruction, so there is code at the offset that
            // is patched in.
            if (ip->FData.empty()) ip->FData.push_back(char(opRet));
            bodies += ip->FData.size();
            if (!first) first = ip;
        }
    // The first body is the main block, megabytes for a long story, whose buffer has
    // room to spare: the head moves in front of it there, so the body is not copied
    // into fresh memory.
    if (first && first->FData.capacity() >= out.size() + bodies) {
        // Both numbers are taken before the strings move. With a head of 100 bytes and a body of
        // 5000, the entry gets offset 100 and size 5000, and the next body starts at 5100.
        const uint32_t head = uint32_t(out.size()), size = uint32_t(first->FData.size());
        // The procedure's own FData is empty from here on; its code now exists only inside the
        // output.
        std::string body = std::exchange(first->FData, std::string());
        body.insert(0, out);
        out = std::move(body);
        PatchU32(out, first->FOutputDeclPosition + 1, head);
        PatchU32(out, first->FOutputDeclPosition + 5, size);
    } else {
        out.reserve(out.size() + bodies);
        // Cleared so that the loop below appends this body like the others instead of skipping it.
        first = nullptr;
    }
    for (auto& pr : FProcs) {
        auto* ip = ProcAs<TPSInternalProcedure>(pr.get());
        if (!ip || ip == first) continue;
        // The offset is read before the body is appended, while the size of the output still marks
        // its start.
        PatchU32(out, ip->FOutputDeclPosition + 1, uint32_t(out.size()));
        out += ip->FData;
        PatchU32(out, ip->FOutputDeclPosition + 5, uint32_t(ip->FData.size()));
    }
    return true;
}

} // namespace vesk::script
