#pragma once
// What the player needs of the script host (compiler, executer with debug
// events and the game-function bindings). The host that joins the compiler and
// the runtime implements it; tests use a fake that counts compiles.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::player {

// A game function as the player implements it: typed arguments in, result out.
// The host converts between its value cells and these.
struct TGameFunction {
    std::string Decl;     // declaration in the script language
    bool RegisterCC = false; // "echo", "menus" and "menusf" are registered with the register convention
    std::function<QVariant(const QVariantList& args)> Handler;
};

class IScriptHost {
public:
    virtual ~IScriptHost() = default;

    // Hooks, set by the player before every build.
    std::function<void()> OnCompile;      // the place where AddMethodEx works
    std::function<void()> OnExecImport;   // bind the game functions to a loaded container
    std::function<void()> OnLine;         // every executed instruction
    // OnLine only where a statement starts, before a game function and after a jump back.
    bool OnLineAtStatements = false;
    // With OnLineAtStatements: at statement starts and jumps back only after RequestLine.
    bool OnLineOnRequest = false;
    std::function<void()> OnAfterExecute; // after the main procedure
    std::function<void(const std::string& Name, uint32_t Position, uint32_t Row, uint32_t Col)> OnSourceLine;
    // ExParam: the exception's text (its error's own text when it carries none).
    std::function<void(int ExError, const std::string& ExParam, uint32_t ProcNo, uint32_t Position)> OnException;
    std::function<void(uint32_t& Pos, uint32_t& Row, uint32_t& Col, std::string& Name)> OnTranslateLineInfo;

    // Compile time: declares and binds one game function (only inside OnCompile).
    virtual bool AddMethodEx(const TGameFunction& fn) = 0;
    // Run time: binds a game function of a cached container by name (inside OnExecImport).
    virtual void RegisterHostMethod(const TGameFunction& fn) = 0;

    virtual void SetScript(const QStringList& program) = 0;
    // The program as one UTF-8 text, rows ended by line feeds (as Compile reads it);
    // a host that compiles text takes it as it is, no list of rows in between.
    virtual void SetScriptText(std::string&& text)
    {
        QStringList rows = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).split(u'\n');
        if (!rows.isEmpty() && rows.back().isEmpty())
            rows.removeLast();
        SetScript(rows);
    }
    // Compiles the program (8-bit text: UTF-8, lines joined with LF) and loads the result.
    virtual bool Compile() = 0;
    virtual int CompilerMessageCount() const = 0;
    virtual QString CompilerErrorToStr(int i) const = 0;
    // The container and debug stream of the last compile (empty when none).
    virtual std::string GetCompiled() const = 0;
    virtual std::string GetDebugOutput() const = 0;
    // Both handed over to the caller (a long story's are megabytes): afterwards the two
    // above answer empty.
    virtual void TakeCompiled(std::string& code, std::string& data)
    {
        code = GetCompiled();
        data = GetDebugOutput();
    }
    // Compile, with the container and debug stream lent to `keep` (which may change
    // them but gives them back as it found them) before the executer runs from them:
    // the player writes its cache from the very buffers that are then loaded.
    using TKeepCompiled = std::function<void(std::string& code, std::string& data)>;
    virtual bool CompileAndKeep(const TKeepCompiled& keep)
    {
        if (!Compile())
            return false;
        std::string code, data;
        TakeCompiled(code, data);
        keep(code, data);
        return true;
    }
    // Loads a container without compiling; throws std::exception on a damaged one.
    virtual void SetCompiled(const std::string& data) = 0;
    // The same, for a container the caller gives up: a host may keep it and run
    // from it in place.
    virtual void AdoptCompiled(std::string&& data) { SetCompiled(data); }
    // Reads the debug stream for the loaded container; throws on damaged data.
    virtual void LoadDebugData(const std::string& data) = 0;
    // The same, for a stream the caller gives up: a host may keep it.
    virtual void AdoptDebugData(std::string&& data) { LoadDebugData(data); }

    // Runs the main procedure on the calling thread; false after a run-time error.
    virtual bool Execute() = 0;
    virtual bool Running() const = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    // Any thread: OnLine by the next statement start or jump back of the run (OnLineOnRequest).
    virtual void RequestLine() {}
    virtual QString ExecErrorToString() const = 0;
    virtual uint32_t ExecErrorProcNo() const = 0;
    virtual uint32_t ExecErrorByteCodePosition() const = 0;
    // The code of the last run-time error (TPSError); -1 when the host cannot tell.
    virtual int ExecErrorCode() const { return -1; }

    // Places in the program (1-based row, column in bytes), so the player can name
    // the scenario line behind them; false when the host cannot tell.
    // Message i without its place ("[Error] " and the text), and the place.
    virtual bool CompilerMessageParts(int, QString&, QString&, uint32_t&, uint32_t&) const { return false; }
    // The statement of the last run-time error.
    virtual bool ExecErrorPlace(uint32_t&, uint32_t&) const { return false; }
    // The instruction raising the exception that OnException reports (only inside it).
    virtual bool RaisingPlace(uint32_t, uint32_t&, uint32_t&) const { return false; }
    // On the script thread inside a game function: the instruction that called it
    // (procedure number and position, cheap to take); false anywhere else.
    virtual bool CallingPlace(uint32_t&, uint32_t&) const { return false; }
    // The row and column of an instruction so taken, while its run goes on.
    virtual bool PlaceOf(uint32_t, uint32_t, uint32_t&, uint32_t&) const { return false; }

    // Globals of the loaded program, by number (names as declared).
    virtual int GlobalVarCount() const = 0;
    virtual std::string GlobalVarName(int i) const = 0;
    virtual uint8_t GlobalVarType(int i) const = 0; // TPSBaseType
    virtual QVariant GetGlobalVar(int i) const = 0;
    // Stores a value converted to the variable's type (VSetUInt/Int/Real/String).
    virtual void SetGlobalVar(int i, const QVariant& value) = 0;
};

} // namespace vesk::player
