// The script preprocessor: turns a source and the files it includes into the one
// text the compiler reads, handling conditional symbols and include directives
// written as "{$...}" comments. Every piece of the output remembers the file and
// line it came from, so messages and debug positions can be mapped back.
//
// Output and input of one file have the same length: directives and switched-off
// text become spaces, line breaks included, so positions after them still match.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::script {

class TPSPascalCompiler;
class TPSPascalCompilerMessage;
class TPSPreProcessor;

// Every preprocessor error; the message is the whole report.
class EPSPreProcessor : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TPSPascalPreProcessorType : std::uint8_t { ptEOF, ptOther, ptDefine };

// The preprocessor's tokenizer: tokens cover the text without gaps.
class TPSPascalPreProcessorParser {
public:
    using TPSOnNewLine =
        std::function<void(TPSPascalPreProcessorParser& Sender, std::uint32_t Row, std::uint32_t Col, std::uint32_t Pos)>;

    void SetText(const std::string& dta);
    void Next();

    const std::string& Token() const { return FToken; }
    TPSPascalPreProcessorType TokenId() const { return FTokenId; }
    // Row, column and byte position of the current token's first byte.
    std::uint32_t Row() const { return FRow; }
    std::uint32_t Col() const { return FCol; }
    std::uint32_t Pos() const { return FPos; }

    TPSOnNewLine OnNewLine;

private:
    unsigned char At(std::size_t i) const { return i < FData.size() ? static_cast<unsigned char>(FData[i]) : 0; }
    void LineBreaksIn(std::size_t from, std::size_t to);

    std::string FData;
    std::size_t FText = 0; // read position
    std::string FToken;
    TPSPascalPreProcessorType FTokenId = ptEOF;
    std::uint32_t FLastEnterPos = 0;
    std::uint32_t FLen = 0;
    std::uint32_t FRow = 1, FCol = 1, FPos = 0;
    std::uint32_t FScanRow = 1; // row at the read position
};

// One piece of output that came from one file.
class TPSLineInfo {
public:
    std::uint32_t LineOffset(std::size_t i) const { return FLineOffsets[i]; }
    std::size_t LineOffsetCount() const { return FLineOffsets.size(); }
    const std::string& FileName() const { return FFileName; }
    std::uint32_t StartPos() const { return FStartPos; }
    std::uint32_t EndPos() const { return FEndPos; }

    std::uint32_t FEndPos = 0;
    std::uint32_t FStartPos = 0; // the piece covers StartPos .. EndPos-1 of the output
    std::string FFileName;
    std::vector<std::uint32_t> FLineOffsets; // line starts, relative to StartPos
    // Text of included files inside this piece: (start relative to StartPos, length).
    // Positions of this file are counted without it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> FIncluded;
    // The position in this file of output position StartPos + Rel.
    std::uint32_t FilePos(std::uint32_t Rel) const;
};

struct TPSLineInfoResults {
    std::uint32_t Row = 0;
    std::uint32_t Col = 0;
    std::uint32_t Pos = 0;
    std::string Name;
};

class TPSLineInfoList {
public:
    TPSLineInfo* Items(std::size_t i) const { return i < FItems.size() ? FItems[i].get() : nullptr; }
    std::size_t Count() const { return FItems.size(); }
    std::int32_t Current() const { return FCurrent; }
    void SetCurrent(std::int32_t c) { FCurrent = c; }
    TPSLineInfo* Add();
    void Clear();
    // The origin of an output position; false when no piece covers it.
    bool GetLineInfo(const std::string& ModuleName, std::uint32_t Pos, TPSLineInfoResults& Res) const;

private:
    std::vector<std::unique_ptr<TPSLineInfo>> FItems;
    std::int32_t FCurrent = -1;
};

struct TPSDefineState {
    bool FInElse = false;
    bool FDoWrite = true;
};

class TPSDefineStates {
public:
    std::size_t Count() const { return FItems.size(); }
    TPSDefineState* Last() { return FItems.empty() ? nullptr : &FItems.back(); }
    void Push(TPSDefineState s) { FItems.push_back(s); }
    void Pop() { FItems.pop_back(); }
    void Clear() { FItems.clear(); }
    bool DoWrite() const { return FItems.empty() || FItems.back().FDoWrite; }
    bool DoPrevWrite() const { return FItems.size() < 2 || FItems[FItems.size() - 2].FDoWrite; }

private:
    std::vector<TPSDefineState> FItems;
};

class TPSPreProcessor {
public:
    // Supplies the text of a file other than the main file; the handler may change FileName.
    using TPSOnNeedFile = std::function<bool(TPSPreProcessor* Sender, const std::string& CallingFileName,
                                             std::string& FileName, std::string& Output)>;
    // Setting Continue to false tells the preprocessor that the hook dealt with the directive.
    using TPSOnProcessDirective =
        std::function<void(TPSPreProcessor* Sender, TPSPascalPreProcessorParser& Parser, bool Active,
                           const std::string& DirectiveName, const std::string& DirectiveParam, bool& Continue)>;

    TPSPreProcessor();
    virtual ~TPSPreProcessor() = default;
    TPSPreProcessor(const TPSPreProcessor&) = delete;
    TPSPreProcessor& operator=(const TPSPreProcessor&) = delete;

    void Clear();
    // Produces the text for the compiler; raises EPSPreProcessor.
    void PreProcess(const std::string& FileName, std::string& Output);
    // Map one message, or every message of a compiler, back to its file, row and column.
    void AdjustMessage(TPSPascalCompilerMessage& Msg) const;
    void AdjustMessages(TPSPascalCompiler& Comp) const;

    void* ID = nullptr;
    std::vector<std::string> Defines; // symbols the host defines before a run
    std::string MainFileName;
    std::string MainFile;
    std::int32_t MaxLevel = 20;
    // Output beyond this many bytes is refused (includes can multiply a text).
    std::size_t MaxOutput = 64u * 1024 * 1024;
    TPSOnNeedFile OnNeedFile;
    TPSOnProcessDirective OnProcessDirective;
    TPSOnProcessDirective OnProcessUnknowDirective;

    const TPSLineInfoList& CurrentLineInfo() const { return FCurrentLineInfo; }
    // Symbols of the run under way (or of the last run).
    const std::vector<std::string>& CurrentDefines() const { return FCurrentDefines; }
    // The build's standard symbols, seen by every run besides Defines.
    const std::vector<std::string>& StdDefines() const { return FStdDefines; }

protected:
    virtual void doAddStdPredefines();
    std::vector<std::string> FStdDefines;

private:
    struct Entered {
        std::string FileName;
        std::vector<std::string> Defines; // the symbols when the file was entered
    };
    void IntPreProcess(std::int32_t Level, const std::string& CallingFileName, std::string FileName,
                       std::string& Output);
    bool IsDefined(const std::string& UpperName) const;

    std::vector<std::string> FCurrentDefines;
    TPSLineInfoList FCurrentLineInfo;
    std::uint32_t FAddedPosition = 0;
    TPSDefineStates FDefineState;
    std::vector<Entered> FChain; // files being read, outermost first
};

// An include reader over one folder: names must be relative and stay inside it
// ("..", absolute paths and links leading out are refused with a message).
TPSPreProcessor::TPSOnNeedFile MakeFolderNeedFile(const std::string& Folder, std::size_t MaxFileSize = 16u * 1024 * 1024);

} // namespace vesk::script
