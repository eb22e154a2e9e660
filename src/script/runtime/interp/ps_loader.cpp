// Container loader: turns a compiled container into the executer's tables.
// The container is untrusted (the script cache is user-writable): every count,
// size, type number and offset is checked before use.
#include <cstring>

#include "script/runtime/interp/ps_exec.h"

namespace vesk::ps {

namespace {

// Bounds-checked reader over borrowed bytes; it owns nothing, so the data must outlive it. Each
// read tests the length first and moves Pos only on success, which keeps Pos at or below Size and
// lets Left() subtract without wrapping.
struct Cursor {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;

    std::size_t Left() const { return Size - Pos; }
    bool Read(void* dest, std::size_t n)
    {
        // The length is compared with what is left rather than added to Pos, because Pos + n could
        // wrap for a huge n and then pass the test.
        if (n > Left())
            return false;
        // An empty container may come with a null Data, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (n)
            std::memcpy(dest, Data + Pos, n);
        Pos += n;
        return true;
    }
    // Copies four raw bytes, so the number is taken in the byte order of the host; v keeps its old
    // value on failure.
    bool U32(std::uint32_t& v) { return Read(&v, 4); }
    bool Byte(std::uint8_t& v) { return Read(&v, 1); }
    bool Text(tbtString& s, std::size_t n)
    {
        // Checking before the assign means that a damaged length near 4 GB fails here without an
        // allocation or a read past the end.
        if (n > Left())
            return false;
        s.assign(reinterpret_cast<const char*>(Data + Pos), n);
        Pos += n;
        return true;
    }
};

constexpr std::uint32_t kMaxNameLen = 0x40000000u;

} // namespace

// Friend of TPSExec: the loading steps share one cursor and report through CMD_Err.
class TPSLoader {
public:
    TPSLoader(TPSExec& x, const std::uint8_t* d, std::size_t n, bool view) : E(x), C{d, n}, View(view) {}

    // Returning false lets a failing step be written as `return Fail(...)` or `C.Read(...) ||
    // Fail(...)`. The false then travels up through Load to LoadContainer, which clears the
    // half-filled executer.
    bool Fail(TPSError e)
    {
        E.CMD_Err(e);
        return false;
    }

    // Reads one typed constant of an attribute into a fresh argument cell.
    bool ReadAttribValue(TPSRuntimeAttribute& a)
    {
        std::uint32_t typeNo;
        if (!C.U32(typeNo))
            return Fail(ErOutOfRange);
        // FTypes holds the types loaded so far. A type's attributes are read after the type was
        // added, so a constant may even use the type it is attached to.
        if (typeNo >= E.FTypes.size())
            return Fail(ErOutOfRange);
        TPSTypeRec* t = E.FTypes[typeNo].get();
        // This switch only decides which types are allowed; the one after AddValue does the
        // reading. A type added to one list has to be added to the other as well.
        switch (t->BaseType()) {
        case btU8: case btS8: case btChar: case btU16: case btS16: case btWideChar: case btU32: case btS32:
        case btSingle: case btDouble: case btS64: case btCurrency: case btExtended: case btString: case btPChar:
        case btWideString: case btUnicodeString: case btProcPtr: case btSet:
            break;
        default:
            return Fail(erInvalidType); // refused before a cell of it is made
        }
        PPSVariant v = a.AddValue(t);
        if (!v)
            return Fail(ErOutOfRange);
        std::uint8_t* d = v->Data();
        switch (t->BaseType()) {
        case btU8: case btS8: case btChar:
            return C.Read(d, 1) || Fail(ErOutOfRange);
        case btU16: case btS16: case btWideChar:
            return C.Read(d, 2) || Fail(ErOutOfRange);
        case btU32: case btS32: case btSingle:
            return C.Read(d, 4) || Fail(ErOutOfRange);
        case btDouble: case btS64: case btCurrency:
            return C.Read(d, 8) || Fail(ErOutOfRange);
        case btExtended:
            return C.Read(d, PSExtendedSize) || Fail(ErOutOfRange);
        case btString: case btPChar: {
            std::uint32_t len;
            tbtString s;
            if (!C.U32(len) || !C.Text(s, len))
                return Fail(ErOutOfRange);
            PSStrSet8(d, std::move(s));
            return true;
        }
        case btWideString: case btUnicodeString: {
            std::uint32_t len;
            // Halving the bytes left avoids an overflow in len * 2, and the test must come before
            // a buffer of len units is made. With 10 bytes left, 5 units pass and 6 are refused.
            // The Read below therefore cannot run short.
            if (!C.U32(len) || len > C.Left() / 2)
                return Fail(ErOutOfRange);
            tbtUnicodeString s(len, u'\0');
            C.Read(s.data(), static_cast<std::size_t>(len) * 2);
            PSStrSet16(d, std::move(s));
            return true;
        }
        case btProcPtr: {
            std::uint32_t n;
            if (!C.U32(n))
                return Fail(ErOutOfRange);
            // Only the procedure number is stored in the container; the two pointers start as
            // null.
            PSSetProcPtr(d, {n, nullptr, nullptr});
            return true;
        }
        case btSet:
            return C.Read(d, static_cast<std::size_t>(static_cast<TPSTypeRec_Set*>(t)->aByteSize())) ||
                   Fail(ErOutOfRange);
        default:
            return Fail(erInvalidType);
        }
    }

    // Expects a count, then for each attribute a name length, the name, a value count and the
    // typed values. dest may be left partly filled on failure; its owner is discarded when the
    // load is abandoned.
    bool ReadAttributes(TPSRuntimeAttributes& dest)
    {
        std::uint32_t count;
        if (!C.U32(count))
            return Fail(erUnexpectedEof);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t len;
            tbtString name;
            if (!C.U32(len) || len > C.Left() || !C.Text(name, len))
                return Fail(ErOutOfRange);
            std::uint32_t values;
            if (!C.U32(values))
                return Fail(ErOutOfRange);
            TPSRuntimeAttribute* a = dest.Add();
            a->SetAttribType(name);
            for (std::uint32_t j = 0; j < values; ++j)
                if (!ReadAttribValue(*a))
                    return false;
            const std::int32_t h = MakeHash(name);
            // Handlers are tried from the last registered to the first, and the hash is a quick
            // filter before the full name comparison. The search does not stop at a match: each
            // matching handler runs until one refuses. An attribute with no matching handler is
            // accepted.
            for (auto it = E.FAttributeTypes.rbegin(); it != E.FAttributeTypes.rend(); ++it)
                if (it->TypeNameHash == h && it->TypeName == name && it->UseProc && !it->UseProc(&E, name, a))
                    return false;
        }
        return true;
    }

    // Reads a kind byte, the data specific to that kind, an optional export name and, in newer
    // builds, attributes. The record joins FTypes halfway through, so a later failure leaves it
    // there until LoadContainer clears the executer.
    bool ReadType(std::uint32_t buildNo)
    {
        std::uint8_t kind;
        if (!C.Byte(kind))
            return Fail(erUnexpectedEof);
        const bool exported = (kind & PSTypeExportFlag) != 0;
        const TPSBaseType bt = kind & 0x7F;
        if (bt == btReturnAddress || bt == btResourcePointer || bt == btNotificationVariant || bt > btUnicodeString)
            return Fail(erInvalidType);
        // Taken before this type is added. References must be below it, so types can only point
        // backwards and cannot form a cycle: with 3 types loaded, the new one is number 3 and may
        // name 0 to 2.
        const std::size_t loaded = E.FTypes.size();
        std::unique_ptr<TPSTypeRec> rec;
        switch (bt) {
        case btRecord: {
            auto r = std::make_unique<TPSTypeRec_Record>(&E);
            std::uint32_t n;
            if (!C.U32(n) || n == 0)
                return Fail(erUnexpectedEof);
            for (std::uint32_t i = 0; i < n; ++i) {
                std::uint32_t f;
                if (!C.U32(f))
                    return Fail(erUnexpectedEof);
                if (f >= loaded)
                    return Fail(ErOutOfRange);
                r->FieldTypes().push_back(E.FTypes[f].get());
            }
            rec = std::move(r);
            break;
        }
        case btArray: {
            auto r = std::make_unique<TPSTypeRec_Array>(&E);
            std::uint32_t el;
            if (!C.U32(el))
                return Fail(erUnexpectedEof);
            if (el >= loaded)
                return Fail(ErTypeMismatch);
            r->SetArrayType(E.FTypes[el].get());
            rec = std::move(r);
            break;
        }
        case btProcPtr: {
            auto r = std::make_unique<TPSTypeRec_ProcPtr>(&E);
            std::uint32_t len;
            tbtString info;
            if (!C.U32(len) || len > 255 || !C.Text(info, len))
                return Fail(erUnexpectedEof);
            r->SetParamInfo(info);
            rec = std::move(r);
            break;
        }
        case btStaticArray: {
            auto r = std::make_unique<TPSTypeRec_StaticArray>(&E);
            std::uint32_t el, count, start;
            if (!C.U32(el))
                return Fail(erUnexpectedEof);
            if (el >= loaded)
                return Fail(ErTypeMismatch);
            // The bound keeps the count positive when it is cast to a signed 32-bit size.
            if (!C.U32(count) || count >= 0x20000000u)
                return Fail(erUnexpectedEof);
            if (!C.U32(start))
                return Fail(erUnexpectedEof);
            r->SetArrayType(E.FTypes[el].get());
            r->SetSize(static_cast<std::int32_t>(count));
            // The start index is signed, so stored bits of 0xFFFFFFFF give a lower bound of -1.
            r->SetStartOffset(static_cast<std::int32_t>(start));
            rec = std::move(r);
            break;
        }
        case btSet: {
            auto r = std::make_unique<TPSTypeRec_Set>(&E);
            std::uint32_t bits;
            if (!C.U32(bits))
                return Fail(erUnexpectedEof);
            if (bits > 256)
                return Fail(ErTypeMismatch);
            r->SetBitSize(static_cast<std::int32_t>(bits));
            rec = std::move(r);
            break;
        }
        case btClass: {
            auto r = std::make_unique<TPSTypeRec_Class>(&E);
            std::uint32_t len;
            tbtString cn;
            if (!C.U32(len) || len > 255 || !C.Text(cn, len))
                return Fail(erUnexpectedEof);
            r->SetCN(cn);
            rec = std::move(r);
            break;
        }
        case btInterface: {
            auto r = std::make_unique<TPSTypeRec_Interface>(&E);
            std::uint8_t guid[16];
            if (!C.Read(guid, 16))
                return Fail(erUnexpectedEof);
            r->SetGuid(guid);
            rec = std::move(r);
            break;
        }
        default:
            rec = std::make_unique<TPSTypeRec>(&E);
            break;
        }
        rec->SetBaseType(bt);
        TPSTypeRec* t = rec.get();
        // t stays valid after the move because FTypes owns the record through a pointer; growth of
        // the vector moves the pointers, not the records.
        E.FTypes.push_back(std::move(rec));
        if (exported) {
            std::uint32_t len;
            tbtString name;
            if (!C.U32(len))
                return Fail(erUnexpectedEof);
            if (len > kMaxNameLen)
                return Fail(erInvalidType);
            if (!C.Text(name, len))
                return Fail(erUnexpectedEof);
            t->SetExportName(name);
        }
        // The size can only be worked out once the base type and the element or field types are
        // set, and the limits below judge that finished record.
        t->CalcSize();
        // Our own caps: a value too large to hold, or nesting deep enough to exhaust
        // the native stack while initialising or finalising, is refused.
        if (t->Oversized())
            return Fail(erUnexpectedEof);
        if (t->Depth() > PSMaxTypeDepth)
            return Fail(erInvalidType);
        // Older builds carry no attribute block. Trying to read one would take the next type's
        // bytes as a count and put the cursor out of step.
        if (buildNo >= PSAttributesBuildNo && !ReadAttributes(t->Attributes()))
            return false;
        return true;
    }

    // Reads either an external procedure, which is bound at once through ImportProc, or an
    // internal one whose body lies elsewhere in the container. The record is added to FProcs only
    // when complete, so a failure simply drops it.
    bool ReadProc()
    {
        std::uint8_t flags;
        if (!C.Byte(flags))
            return Fail(erUnexpectedEof);
        std::unique_ptr<TPSProcRec> rec;
        if (flags & PSProcExternal) {
            auto p = std::make_unique<TPSExternalProcRec>(&E);
            std::uint8_t len;
            if (!C.Byte(len) || !C.Text(p->FName, len))
                return Fail(erUnexpectedEof);
            if ((flags & 3) == 3) {
                std::uint32_t dl;
                if (!C.U32(dl) || dl > C.Left() || !C.Text(p->FDecl, dl))
                    return Fail(erUnexpectedEof);
            }
            if (!E.ImportProc(p->FName, *p)) {
                // An import without a name is reported by its declaration, so that the message
                // still says which one failed.
                E.CMD_Err2(erCannotImport, p->FName.empty() ? p->FDecl : p->FName);
                return false;
            }
            rec = std::move(p);
        } else {
            auto p = std::make_unique<TPSInternalProcRec>(&E);
            std::uint32_t offset, length;
            if (!C.U32(offset) || !C.U32(length))
                return Fail(erUnexpectedEof);
            // The offset counts from the start of the container and does not move the cursor. The
            // sum is made in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and
            // look valid. Empty bodies are refused.
            if (offset >= C.Size || static_cast<std::uint64_t>(offset) + length > C.Size || length == 0)
                return Fail(erUnexpectedEof);
            // A viewed body points straight into the container, which must then live as long as
            // the procedure; a copied body has no such tie.
            if (View)
                p->ViewBody(C.Data + offset, length);
            else
                p->CopyBody(C.Data + offset, length);
            if (flags & PSProcExport) {
                std::uint32_t len;
                if (!C.U32(len) || len > kMaxNameLen || !C.Text(p->FExportName, len))
                    return Fail(erUnexpectedEof);
                if (!C.U32(len) || len > kMaxNameLen || !C.Text(p->FExportDecl, len))
                    return Fail(erUnexpectedEof);
                p->FExportNameHash = MakeHash(p->FExportName);
            }
            rec = std::move(p);
        }
        if ((flags & PSProcAttributes) && !ReadAttributes(rec->Attributes()))
            return false;
        E.FProcs.push_back(std::move(rec));
        return true;
    }

    // Creates the global variable first and registers its export name afterwards, because the
    // recorded number depends on the push.
    bool ReadVar(std::uint32_t typeCount)
    {
        std::uint32_t typeNo;
        std::uint8_t flags;
        if (!C.U32(typeNo) || !C.Byte(flags))
            return Fail(erUnexpectedEof);
        if (typeNo >= typeCount || typeNo >= E.FTypes.size())
            return Fail(erInvalidType);
        if (!E.FGlobalVars.PushType(E.FTypes[typeNo].get()))
            return Fail(erOutOfStackRange);
        if (flags & PSVarExported) {
            std::uint32_t len;
            TPSExportedVar v;
            if (!C.U32(len) || !C.Text(v.FName, len))
                return Fail(erUnexpectedEof);
            v.FNameHash = MakeHash(v.FName);
            // Count() is read after the push, so the number already includes this variable.
            v.FVarNo = E.FGlobalVars.Count();
            E.FExportedVars.push_back(std::move(v));
        }
        return true;
    }

    // Reads the header and then the three tables in file order. The order matters: procedures can
    // have attributes that use types, and variables name their type by number.
    bool Load()
    {
        TPSHeader h;
        if (!C.Read(&h, sizeof h) || h.HDR != PSValidHeader || h.PSBuildNo < PSLowBuildSupport ||
            h.PSBuildNo > PSCurrentBuildNo)
            return Fail(erInvalidHeader);
        for (std::uint32_t i = 0; i < h.TypeCount; ++i)
            if (!ReadType(h.PSBuildNo))
                return false;
        for (std::uint32_t i = 0; i < h.ProcCount; ++i)
            if (!ReadProc())
                return false;
        for (std::uint32_t i = 0; i < h.VarCount; ++i)
            if (!ReadVar(h.TypeCount))
                return false;
        // With 3 procedures, 0 to 2 are accepted; PSNoMainProc is the one value outside the range
        // that passes, for a container without a main procedure.
        if (h.MainProcNo >= h.ProcCount && h.MainProcNo != PSNoMainProc)
            return Fail(erNoMainProc);
        E.FMainProc = h.MainProcNo;
        E.SetStatus(isLoaded);
        return true;
    }

private:
    TPSExec& E;
    Cursor C;
    bool View; // bodies used in place: the data is the executer's own container
};

bool TPSExec::LoadData(const tbtString& s)
{
    return LoadData(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Takes over the container so that procedure bodies can be used in place. Clear must run before
// the move, because procedures of an earlier load may still point into the old FContainer.
bool TPSExec::AdoptData(tbtString&& s)
{
    Clear();
    FContainer = std::move(s);
    // The pointer is taken from FContainer after the move, since moving a short string can change
    // the address of its characters.
    const bool ok = LoadContainer(reinterpret_cast<const std::uint8_t*>(FContainer.data()), FContainer.size(), true);
    // LoadContainer has already cleared the procedures that viewed these bytes, so they can be
    // released now.
    if (!ok)
        FContainer = tbtString();
    return ok;
}

// Copies the procedure bodies, so the caller may free the data once this returns.
bool TPSExec::LoadData(const std::uint8_t* data, std::size_t size)
{
    Clear();
    return LoadContainer(data, size, false);
}

// Shared end of both ways of loading. The result is all or nothing: on an error code or an
// exception the tables filled so far are cleared again.
bool TPSExec::LoadContainer(const std::uint8_t* data, std::size_t size, bool view)
{
    TPSLoader loader(*this, data, size, view);
    bool ok;
    try {
        ok = loader.Load();
    } catch (const std::exception&) {
        // Allocation failures of absurd sizes end the load like any other damage.
        CMD_Err(erOutOfMemory);
        ok = false;
    }
    if (!ok)
        Clear();
    return ok;
}

} // namespace vesk::ps
