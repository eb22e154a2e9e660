#pragma once
// The script host over the real compiler and debug executer: game functions are
// bound as declared routines whose argument cells are turned into QVariants by the
// declaration's parameter types, and whose result is written back the same way.
#include "player/script_host.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vesk::script {
class TPSScript;
}
namespace vesk::ps {
struct TPSHostCall;
}

namespace vesk::player {

class TPSScriptHost : public IScriptHost {
public:
    TPSScriptHost();
    ~TPSScriptHost() override;
    TPSScriptHost(const TPSScriptHost&) = delete;
    TPSScriptHost& operator=(const TPSScriptHost&) = delete;

    bool AddMethodEx(const TGameFunction& fn) override;
    void RegisterHostMethod(const TGameFunction& fn) override;

    void SetScript(const QStringList& program) override;
    void SetScriptText(std::string&& text) override;
    bool Compile() override;
    bool CompileAndKeep(const TKeepCompiled& keep) override;
    int CompilerMessageCount() const override;
    QString CompilerErrorToStr(int i) const override;
    std::string GetCompiled() const override;
    std::string GetDebugOutput() const override;
    void TakeCompiled(std::string& code, std::string& data) override;
    void SetCompiled(const std::string& data) override;
    void AdoptCompiled(std::string&& data) override;
    void LoadDebugData(const std::string& data) override;
    void AdoptDebugData(std::string&& data) override;

    bool Execute() override;
    bool Running() const override;
    void Pause() override;
    void Stop() override;
    void RequestLine() override;
    QString ExecErrorToString() const override;
    uint32_t ExecErrorProcNo() const override;
    uint32_t ExecErrorByteCodePosition() const override;
    int ExecErrorCode() const override;
    bool CompilerMessageParts(int i, QString& Kind, QString& Text, uint32_t& Row, uint32_t& Col) const override;
    bool ExecErrorPlace(uint32_t& Row, uint32_t& Col) const override;
    bool RaisingPlace(uint32_t ProcNo, uint32_t& Row, uint32_t& Col) const override;
    bool CallingPlace(uint32_t& ProcNo, uint32_t& Position) const override;
    bool PlaceOf(uint32_t ProcNo, uint32_t Position, uint32_t& Row, uint32_t& Col) const override;

    int GlobalVarCount() const override;
    std::string GlobalVarName(int i) const override;
    uint8_t GlobalVarType(int i) const override;
    QVariant GetGlobalVar(int i) const override;
    void SetGlobalVar(int i, const QVariant& value) override;

    vesk::script::TPSScript& Script() { return *FScript; }

private:
    std::function<void(vesk::ps::TPSHostCall&)> Bind(const TGameFunction& fn);
    // The script thread holds the executer's variable lock while it runs, except inside
    // host routines; globals are read under the lock everywhere else.
    bool HoldsVarLock() const;

    std::unique_ptr<vesk::script::TPSScript> FScript;
    std::atomic<std::thread::id> FScriptThread{};
    int FHostDepth = 0; // script thread only: host routines under way
    const TKeepCompiled* FKeep = nullptr; // set during CompileAndKeep
};

} // namespace vesk::player
