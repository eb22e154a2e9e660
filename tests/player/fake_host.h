/*
 * Programs go in through SetScript and Compile, or come back through SetCompiled; both ways empty
 * the bound functions and then fire OnExecImport, so binding has to happen again from there on.
 * Execute runs Body on the calling thread, and Body reaches the bound handlers through Call and
 * the line callbacks through Line. The state is public so that a test can preset and inspect it.
 */
#pragma once
// A script host for the player tests: "compiling" wraps the program text, a
// loaded container must carry the wrapper, and the run is a C++ body that
// calls the bound game functions and reports source rows.
#include "player/script_host.h"

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>

namespace vesk::test {

class FakeHost : public vesk::player::IScriptHost {
public:
    struct Global {
        std::string name;
        uint8_t type;
        QVariant value;
    };
    std::function<bool(FakeHost&)> Body; // returns false for a run-time error
    // Not owned: the counter must outlive the host. Null means compiles are not counted.
    std::atomic<int>* CompileCounter = nullptr;
    std::vector<Global> Globals;
    QStringList Program;
    QStringList Messages;
    std::map<std::string, vesk::player::TGameFunction> Bound;
    // Atomic, so that Stop on one thread can be seen by a Body running on another.
    std::atomic<bool> running{false}, stopped{false};

    // Takes what lies between the first space and the first bracket, in lower case: "procedure
    // Echo(s: string);" gives "echo". The bracket must follow the name.
    static std::string NameOf(const std::string& decl)
    {
        const auto sp = decl.find(' ');
        const auto br = decl.find('(');
        std::string n = decl.substr(sp + 1, br - sp - 1);
        for (auto& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    }
    QVariant Call(const std::string& name, const QVariantList& args)
    {
        // The lookup is exact and the keys are lower case, so "Echo" throws even when "echo" is
        // bound.
        auto it = Bound.find(name);
        if (it == Bound.end())
            throw std::runtime_error("unbound " + name);
        return it->second.Handler(args);
    }
    void Line(uint32_t row)
    {
        if (OnLine)
            OnLine();
        if (OnSourceLine)
            OnSourceLine("", 0, row, 1);
    }

    bool AddMethodEx(const vesk::player::TGameFunction& fn) override
    {
        Bound[NameOf(fn.Decl)] = fn;
        return true;
    }
    void RegisterHostMethod(const vesk::player::TGameFunction& fn) override { Bound[NameOf(fn.Decl)] = fn; }
    void SetScript(const QStringList& program) override { Program = program; }
    bool Compile() override
    {
        // Counted before the program is looked at, so failed compiles count too.
        if (CompileCounter)
            ++*CompileCounter;
        Bound.clear();
        if (OnExecImport)
            OnExecImport();
        if (OnCompile)
            OnCompile();
        Messages.clear();
        for (const auto& l : Program)
            if (l.contains("!!error"))
                Messages << "[Error] (" + QString::number(Messages.size() + 1) + ":1): bad line";
        return Messages.isEmpty();
    }
    int CompilerMessageCount() const override { return static_cast<int>(Messages.size()); }
    QString CompilerErrorToStr(int i) const override { return Messages.at(i); }
    // SetCompiled cuts off the five header characters and splits at the line breaks, so {"a", "b"}
    // travels as "FAKE1a\nb".
    std::string GetCompiled() const override { return "FAKE1" + Program.join('\n').toStdString(); }
    std::string GetDebugOutput() const override { return "DBG"; }
    void SetCompiled(const std::string& data) override
    {
        // Checked before anything changes: a refused container leaves the program and the bindings
        // as they were.
        if (data.rfind("FAKE1", 0) != 0)
            throw std::runtime_error("Invalid header");
        Program = QString::fromStdString(data.substr(5)).split('\n');
        Bound.clear();
        if (OnExecImport)
            OnExecImport();
    }
    void LoadDebugData(const std::string& data) override
    {
        if (data != "DBG")
            throw std::runtime_error("Invalid debug data");
    }
    bool Execute() override
    {
        running = true;
        bool ok = true;
        if (Body)
            ok = Body(*this);
        // Cleared before the callback, which therefore finds Running() false. The callback fires
        // after a failed run as well.
        running = false;
        if (OnAfterExecute)
            OnAfterExecute();
        return ok;
    }
    bool Running() const override { return running; }
    void Pause() override {}
    void Stop() override
    {
        // Only a request: Body goes on until it looks at this flag and returns, although Running()
        // is false at once.
        stopped = true;
        running = false;
    }
    QString ExecErrorToString() const override { return "Exception: boom"; }
    uint32_t ExecErrorProcNo() const override { return 3; }
    uint32_t ExecErrorByteCodePosition() const override { return 42; }
    int ErrorCode = -1;
    int ExecErrorCode() const override { return ErrorCode; }
    int GlobalVarCount() const override { return static_cast<int>(Globals.size()); }
    std::string GlobalVarName(int i) const override { return Globals.at(i).name; }
    uint8_t GlobalVarType(int i) const override { return Globals.at(i).type; }
    QVariant GetGlobalVar(int i) const override { return Globals.at(i).value; }
    // Replaces the value alone; the declared type stays. An index out of range throws, as in the
    // getters.
    void SetGlobalVar(int i, const QVariant& v) override { Globals.at(i).value = v; }
};

} // namespace vesk::test
