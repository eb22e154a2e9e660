// Compiles arbitrary text: the compiler must never crash, hang or leak, and whatever
// it writes must read back as a well-formed container.
// links: vesk_script_compiler
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/compiler/compiler.h"
#include "script/compiler/disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    vesk::script::TPSPascalCompiler c;
    c.FUtf8Decode = size % 2 == 1;
    c.OnUses = [](vesk::script::TPSPascalCompiler& cc, const std::string& name) {
        if (name == "SYSTEM") {
            cc.AddHostFunction("procedure Echo(const S: String);");
            cc.AddHostFunction("function Menu(Items: array of String; var Choice: Integer): Boolean;");
        }
        return true;
    };
    if (c.Compile(text)) {
        std::string out, listing, error;
        if (!c.GetOutput(out) || !vesk::script::DisassembleContainer(out, listing, error)) std::abort();
    }
    for (size_t i = 0; i < c.GetMsgCount(); ++i) (void)c.GetMsg(i)->MessageToString();
    return 0;
}
