/*
 * Encodes types, procedures and variables into byte strings as they are added and joins them into
 * one container image. Each Add call returns the zero-based number by which other entries refer to
 * the item. Build writes header, type entries, procedure table, variable entries and script bodies
 * in that order. The procedure table holds absolute body offsets, so the size of everything before
 * the bodies is worked out first. Numbers and raw bytes are written as given, without a check that
 * they refer to anything.
 */
#include "script/runtime/interp/ps_assembler.h"

namespace vesk::ps {

namespace {
// Copies the value's own memory, so the bytes follow the byte order of the machine that builds the
// container.
void PutU32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void PutText(std::string& s, const std::string& t)
{
    PutU32(s, static_cast<std::uint32_t>(t.size()));
    s += t;
}
} // namespace

std::uint32_t TPSContainerBuilder::Push(std::string entry)
{
    FTypes.push_back(std::move(entry));
    return static_cast<std::uint32_t>(FTypes.size() - 1);
}

namespace {
// Lays out one type entry: kind byte, payload, optional name, and a zero word from build
// PSAttributesBuildNo on. The export flag is set exactly when a name is written. The build number
// is taken at the time of the Add call, so SetBuildNo has to come first, or the entries will not
// match the number in the header.
std::string Entry(std::uint8_t bt, const std::string& payload, const std::string& exportName, std::uint32_t buildNo)
{
    std::string e;
    e.push_back(static_cast<char>(exportName.empty() ? bt : (bt | PSTypeExportFlag)));
    e += payload;
    if (!exportName.empty())
        PutText(e, FastUpperCase(exportName));
    if (buildNo >= PSAttributesBuildNo)
        PutU32(e, 0);
    return e;
}
} // namespace

std::uint32_t TPSContainerBuilder::AddType(std::uint8_t bt, const std::string& exportName)
{
    return Push(Entry(bt, {}, exportName, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddRecordType(const std::vector<std::uint32_t>& fields, const std::string& exportName)
{
    std::string p;
    PutU32(p, static_cast<std::uint32_t>(fields.size()));
    for (auto f : fields)
        PutU32(p, f);
    return Push(Entry(btRecord, p, exportName, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddArrayType(std::uint32_t el, const std::string& exportName)
{
    std::string p;
    PutU32(p, el);
    return Push(Entry(btArray, p, exportName, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddStaticArrayType(std::uint32_t el, std::uint32_t count, std::int32_t start)
{
    std::string p;
    PutU32(p, el);
    PutU32(p, count);
    // A negative start keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
    PutU32(p, static_cast<std::uint32_t>(start));
    return Push(Entry(btStaticArray, p, {}, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddSetType(std::uint32_t bits)
{
    std::string p;
    PutU32(p, bits);
    return Push(Entry(btSet, p, {}, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddProcPtrType(const std::string& paramInfo)
{
    std::string p;
    PutText(p, paramInfo);
    return Push(Entry(btProcPtr, p, {}, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddClassType(const std::string& name)
{
    std::string p;
    PutText(p, FastUpperCase(name));
    return Push(Entry(btClass, p, {}, FBuildNo));
}

std::uint32_t TPSContainerBuilder::AddRawType(const std::string& bytes) { return Push(bytes); }

std::uint32_t TPSContainerBuilder::AddProc(const std::string& body, const std::string& exportName, const std::string& decl)
{
    FProcs.push_back({false, body.empty() ? std::string(1, static_cast<char>(opRet)) : body, FastUpperCase(exportName), decl});
    const auto n = static_cast<std::uint32_t>(FProcs.size() - 1);
    // The comparison is made in upper case, so "!main" counts too. A later match, or a later
    // SetMainProc, replaces the number.
    if (FastUpperCase(exportName) == "!MAIN")
        FMain = n;
    return n;
}

std::uint32_t TPSContainerBuilder::AddHostProc(const std::string& name, const std::string& decl)
{
    FProcs.push_back({true, {}, FastUpperCase(name), decl});
    return static_cast<std::uint32_t>(FProcs.size() - 1);
}

std::uint32_t TPSContainerBuilder::AddVar(std::uint32_t type, const std::string& exportName)
{
    PutU32(FVars, type);
    FVars.push_back(exportName.empty() ? 0 : 1);
    if (!exportName.empty())
        PutText(FVars, FastUpperCase(exportName));
    return FVarCount++;
}

// bodyBase is the absolute offset of the first script body. With base 100 and bodies of 10 and 5
// bytes, the two entries get 100 and 110; host entries take no body space.
std::string TPSContainerBuilder::ProcTable(std::size_t bodyBase) const
{
    std::string t;
    std::size_t off = bodyBase;
    for (const Proc& p : FProcs) {
        if (p.host) {
            const bool withDecl = !p.decl.empty();
            t.push_back(static_cast<char>(withDecl ? PSProcFormHostDecl : PSProcFormHostName));
            const std::string name = p.name.substr(0, p.name.size() % 256);
            t.push_back(static_cast<char>(name.size()));
            t += name;
            if (withDecl)
                PutText(t, p.decl);
        } else {
            t.push_back(static_cast<char>(PSProcFormScript));
            PutU32(t, static_cast<std::uint32_t>(off));
            PutU32(t, static_cast<std::uint32_t>(p.body.size()));
            PutText(t, p.name);
            PutText(t, p.decl);
            off += p.body.size();
        }
    }
    return t;
}

std::size_t TPSContainerBuilder::BodyAreaOffset() const
{
    std::size_t n = sizeof(TPSHeader);
    for (const auto& t : FTypes)
        n += t.size();
    // Offsets are fixed four-byte fields, so the table is equally long for any base and can be
    // measured with 0 before the real base is known.
    return n + ProcTable(0).size() + FVars.size();
}

std::string TPSContainerBuilder::Build() const
{
    TPSHeader h{PSValidHeader, FBuildNo, static_cast<std::uint32_t>(FTypes.size()),
                static_cast<std::uint32_t>(FProcs.size()), FVarCount, FMain, 0};
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    for (const auto& t : FTypes)
        out += t;
    out += ProcTable(BodyAreaOffset());
    out += FVars;
    // The bodies must follow in the order ProcTable counted them, host entries skipped, or the
    // stored offsets would point into the wrong body.
    for (const Proc& p : FProcs)
        if (!p.host)
            out += p.body;
    return out;
}

} // namespace vesk::ps
