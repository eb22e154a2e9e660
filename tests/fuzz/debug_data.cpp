// Reads an untrusted debug-info stream into a debug executer holding a small
// loaded container, looks positions up and runs the script with the hook on.
// links: vesk_script_runtime
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/runtime/interp/ps_assembler.h"
#include "script/runtime/debug/ps_debug.h"

namespace {

using namespace vesk::ps;

const std::string& Container()
{
    static const std::string c = [] {
        TPSContainerBuilder b;
        const std::string ret(1, static_cast<char>(opRet));
        b.AddProc(std::string(2, static_cast<char>(opNop)) + ret, "P");
        b.SetMainProc(b.AddProc(std::string(3, static_cast<char>(opNop)) + ret, "!MAIN"));
        b.AddVar(b.AddType(btS32));
        return b.Build();
    }();
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TPSDebugExec e;
    if (!e.LoadData(Container()))
        return 0;
    e.LoadDebugData(std::string(reinterpret_cast<const char*>(data), size));
    for (std::uint32_t proc = 0; proc < 3; ++proc)
        for (std::uint32_t pos = 0; pos < 5; ++pos)
            (void)e.TranslatePosition(proc, pos);
    e.OnSourceLineEvent = [](TPSDebugExec*, const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) {};
    e.SetInstructionBudget(1000);
    e.RunScript();
    return 0;
}
