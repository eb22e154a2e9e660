/*
 * Expands a script and its includes into one text, and records for each piece which file it came
 * from and where its lines start. PreProcess resets the state of a run and calls IntPreProcess,
 * which reads one file token by token, acts on directive tokens and calls itself for an include,
 * with all levels appending to the same output. The symbols and the stack of open conditional
 * blocks are shared by these levels, so an include can change them for the file that named it.
 * AdjustMessage then uses GetLineInfo to map message positions back.
 */
#include "script/compiler/preprocessor.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "script/compiler/compiler.h"
#include "script/compiler/messages.h"
#include "script/runtime/values/ps_utils.h"

namespace vesk::script {

namespace {

std::string At(const std::string& text, std::uint32_t row, std::uint32_t col)
{
    return text + " at " + std::to_string(row) + ":" + std::to_string(col);
}

} // namespace

// ---- tokenizer ---------------------------------------------------------------------------

void TPSPascalPreProcessorParser::SetText(const std::string& dta)
{
    // The text ends at its first NUL byte, as for the compiler's lexer.
    const auto nul = dta.find('\0');
    FData = nul == std::string::npos ? dta : dta.substr(0, nul);
    FText = 0;
    FRow = FScanRow = 1;
    FCol = 1;
    FPos = 0;
    FLastEnterPos = 0;
    if (OnNewLine)
        OnNewLine(*this, 1, 1, 0);
    // Loads the first token, so the caller can test TokenId at once. Row 1 is reported before this
    // call, which keeps the reported line starts in ascending order.
    Next();
}

// Counts CR, LF and CR LF as one break each. A CR LF pair always lies within one token, because
// Next ends a token either after the LF or before a quote, parenthesis, slash, brace or the CR
// itself.
void TPSPascalPreProcessorParser::LineBreaksIn(std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        const char c = FData[i];
        if (c != '\r' && c != '\n')
            continue;
        if (c == '\r' && i + 1 < to && FData[i + 1] == '\n')
            ++i;
        ++FScanRow;
        // In "a\r\nb" the CR stands at 1 and i moves on to 2, so the new line starts at 3 and "b"
        // gets column 3 - 3 + 1 = 1.
        FLastEnterPos = static_cast<std::uint32_t>(i + 1);
        if (OnNewLine)
            OnNewLine(*this, FScanRow, 1, FLastEnterPos);
    }
}

// Cuts the next token from the read position. Quotes and comments are recognised only so that a
// "{$" inside them is not taken for a directive; everything else passes through as plain runs.
void TPSPascalPreProcessorParser::Next()
{
    const std::size_t end = FData.size();
    const std::size_t b = FText;
    FPos = static_cast<std::uint32_t>(b);
    // Taken before LineBreaksIn moves FScanRow on, so a token spanning several lines reports the
    // row of its first byte.
    FRow = FScanRow;
    FCol = FPos - FLastEnterPos + 1;
    if (b >= end) {
        FTokenId = ptEOF;
        FToken.clear();
        FLen = 0;
        return;
    }
    FTokenId = ptOther;
    std::size_t e = b + 1;
    const char c = FData[b];
    if (c == '\'') {
        while (e < end) {
            const char d = FData[e++];
            if (d == '\'') {
                // A doubled quote stays inside the literal, so 'it''s' is one token. An unclosed
                // literal ends with its line, break included, and so cannot swallow the directives
                // below it.
                if (e < end && FData[e] == '\'') {
                    ++e;
                    continue;
                }
                break;
            }
            if (d == '\r') {
                if (e < end && FData[e] == '\n')
                    ++e;
                break;
            }
            if (d == '\n')
                break;
        }
    } else if (c == '(' && At(b + 1) == '*') {
        const auto close = FData.find("*)", b + 1);
        e = close == std::string::npos ? end : close + 2;
    } else if (c == '/' && At(b + 1) == '/') {
        // The line break is left to the next token. An unclosed comment of the other two kinds
        // runs to the end of the text instead.
        const auto br = FData.find_first_of("\r\n", b + 2);
        e = br == std::string::npos ? end : br;
    } else if (c == '{') {
        // The first closing brace ends the comment, as braces do not nest. Only a "$" directly
        // after the opening brace makes it a directive; "{ $X}" remains a plain comment.
        const auto close = FData.find('}', b + 1);
        e = close == std::string::npos ? end : close + 1;
        if (At(b + 1) == '$')
            FTokenId = ptDefine;
    } else if (c != '(' && c != '/') {
        // A parenthesis or slash that opens no comment skips this branch and stays a token of one
        // byte: "a/b" yields "a", "/" and "b".
        while (e < end) {
            const char d = FData[e];
            if (d == '\'' || d == '(' || d == '/' || d == '{')
                break;
            ++e;
        }
    }
    FToken.assign(FData, b, e - b);
    FLen = static_cast<std::uint32_t>(e - b);
    FText = e;
    // Runs after the token fields are set but before Next returns, so the breaks inside a
    // directive are recorded before that directive is carried out. IntPreProcess corrects them
    // when the directive is an include.
    LineBreaksIn(b, e);
}

// ---- line information ----------------------------------------------------------------------

TPSLineInfo* TPSLineInfoList::Add()
{
    FItems.push_back(std::make_unique<TPSLineInfo>());
    return FItems.back().get();
}

void TPSLineInfoList::Clear()
{
    FItems.clear();
    FCurrent = -1;
}

// An empty ModuleName searches the pieces of all files; otherwise only those of that file count,
// ignoring case. Pieces are stored in the order the files were entered, so the search from the
// back finds the innermost one: with a main piece 0..99 and an include at 20..49, position 30
// belongs to the include.
bool TPSLineInfoList::GetLineInfo(const std::string& ModuleName, std::uint32_t Pos, TPSLineInfoResults& Res) const
{
    const std::string mod = vesk::ps::FastUpperCase(ModuleName);
    const TPSLineInfo* hit = nullptr;
    for (auto it = FItems.rbegin(); it != FItems.rend() && !hit; ++it) {
        const TPSLineInfo& li = **it;
        const bool inside = li.FStartPos <= Pos && Pos < li.FEndPos;
        if (mod.empty() ? inside : (inside && vesk::ps::FastUpperCase(li.FFileName) == mod))
            hit = &li;
    }
    // The end of the whole text (where "Unexpected end of file" stands) belongs to the main file.
    if (!hit && mod.empty() && !FItems.empty() && Pos == FItems.front()->FEndPos)
        hit = FItems.front().get();
    if (!hit)
        return false;
    // Row: the line starts up to the position. Column and position count the file's own
    // bytes, so text included earlier on the same line does not shift them.
    const std::uint32_t rel = Pos - hit->FStartPos;
    Res.Name = hit->FFileName;
    Res.Pos = hit->FilePos(rel);
    Res.Row = 1;
    Res.Col = Res.Pos + 1;
    // Counts the line starts at or before the position and keeps the greatest. With starts 0, 10
    // and 25 and no includes, offset 12 gives row 2 and column 12 - 10 + 1 = 3.
    std::uint32_t rows = 0, start = 0;
    for (std::uint32_t off : hit->FLineOffsets)
        if (off <= rel) {
            ++rows;
            start = off > start ? off : start;
        }
    if (rows) {
        Res.Row = rows;
        Res.Col = Res.Pos - hit->FilePos(start) + 1;
    }
    return true;
}

// Takes off each included text that ends at or before Rel. With one include of 30 bytes at offset
// 10, Rel 45 is position 15 of the file itself.
std::uint32_t TPSLineInfo::FilePos(std::uint32_t Rel) const
{
    std::uint32_t p = Rel;
    for (const auto& [at, len] : FIncluded)
        if (at + len <= Rel)
            p -= len;
    return p;
}

// ---- the preprocessor --------------------------------------------------------------------------

TPSPreProcessor::TPSPreProcessor() { TPSPreProcessor::doAddStdPredefines(); }

// The build number of the language level, then this platform's symbols.
void TPSPreProcessor::doAddStdPredefines()
{
    FStdDefines.push_back("VER23");
#if defined(__linux__)
    FStdDefines.push_back("LINUX");
#endif
#if defined(__unix__)
    FStdDefines.push_back("UNIX");
#endif
#if defined(__x86_64__)
    FStdDefines.push_back("CPUX64");
#endif
}

// Drops the host's symbols and the main text along with the results of the last run, but keeps the
// standard symbols, the hooks and the limits. Call it before setting Defines and MainFile for a
// new run; PreProcess does not empty the line information itself.
void TPSPreProcessor::Clear()
{
    FDefineState.Clear();
    Defines.clear();
    FCurrentDefines.clear();
    FCurrentLineInfo.Clear();
    FChain.clear();
    MainFile.clear();
}

// Compares exactly, so the caller has to pass the name in upper case, the form in which symbols
// are stored.
bool TPSPreProcessor::IsDefined(const std::string& UpperName) const
{
    for (const auto& d : FCurrentDefines)
        if (d == UpperName)
            return true;
    return false;
}

void TPSPreProcessor::PreProcess(const std::string& FileName, std::string& Output)
{
    FAddedPosition = 0;
    FChain.clear();
    // A block left open by a failed run must not switch off the next one.
    FDefineState.Clear();
    FCurrentDefines = FStdDefines;
    for (const auto& d : Defines)
        FCurrentDefines.push_back(vesk::ps::FastUpperCase(d));
    std::string out;
    IntPreProcess(0, std::string(), FileName, out);
    // An error raised while reading the files leaves the caller's string untouched. Open blocks
    // are checked once for the whole run, so a block may be opened in one file and closed in
    // another.
    Output = std::move(out);
    if (FDefineState.Count() != 0)
        throw EPSPreProcessor("Define not closed");
}

// Appends one file, includes expanded, to Output. FileName is taken by value because OnNeedFile
// may replace it; the replaced name is the one used for line information, the cycle check and
// nested calls.
void TPSPreProcessor::IntPreProcess(std::int32_t Level, const std::string& CallingFileName, std::string FileName,
                                    std::string& Output)
{
    // The main file has level 0, so with MaxLevel 20 an include at level 20 is still read and one
    // at level 21 is refused.
    if (Level > MaxLevel)
        throw EPSPreProcessor("Too many nested include files while processing '" + FileName + "' from '" +
                              CallingFileName + "'");
    std::string text;
    if (FileName == MainFileName) {
        text = MainFile;
    } else {
        const std::string asked = FileName;
        if (!OnNeedFile || !OnNeedFile(this, CallingFileName, FileName, text))
            throw EPSPreProcessor("Unable to find file '" + asked + "' used from '" + CallingFileName + "'");
    }
    // A file entered again with the same symbols would repeat itself for ever; an
    // include guarded by a symbol it defines changes them and is allowed.
    for (std::size_t i = 0; i < FChain.size(); ++i) {
        if (FChain[i].FileName != FileName || FChain[i].Defines != FCurrentDefines)
            continue;
        // Starts at the matching entry, so files outside the loop are not listed: a main file
        // leading to a, b and a again reports "a -> b -> a".
        std::string chain;
        for (std::size_t k = i; k < FChain.size(); ++k)
            chain += FChain[k].FileName + " -> ";
        throw EPSPreProcessor("Include cycle: " + chain + FileName);
    }
    if (Output.size() + text.size() > MaxOutput)
        throw EPSPreProcessor("Preprocessed text too large while processing '" + FileName + "'");
    FChain.push_back({FileName, FCurrentDefines});

    // The index is kept because a nested call makes its own piece the current one; it is used to
    // switch back afterwards.
    const auto piece = static_cast<std::int32_t>(FCurrentLineInfo.Count());
    TPSLineInfo* li = FCurrentLineInfo.Add();
    FCurrentLineInfo.SetCurrent(piece);
    li->FStartPos = static_cast<std::uint32_t>(Output.size());
    li->FFileName = FileName;

    TPSPascalPreProcessorParser p;
    // Turns a position in the file into an offset in the piece by adding the included bytes so
    // far. It must be set before SetText, which already reports row 1.
    p.OnNewLine = [this](TPSPascalPreProcessorParser&, std::uint32_t, std::uint32_t, std::uint32_t Pos) {
        if (TPSLineInfo* cur = FCurrentLineInfo.Items(static_cast<std::size_t>(FCurrentLineInfo.Current())))
            cur->FLineOffsets.push_back(Pos + FAddedPosition);
    };
    std::size_t offsetsBefore = 1; // line starts recorded before the current token was read (row 1 first)
    p.SetText(text);
    while (p.TokenId() != ptEOF) {
        const std::string& tok = p.Token();
        if (p.TokenId() == ptDefine) {
            std::string s = tok.substr(2);
            // A directive cut off by the end of the text has no closing brace, hence the test.
            if (!s.empty() && s.back() == '}')
                s.pop_back();
            // Only spaces separate: a tab belongs to the name or the parameter, and a
            // second space makes a parameter of two words.
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            std::string name = s, param;
            if (const std::size_t sp = s.find(' '); sp != std::string::npos) {
                name = s.substr(0, sp);
                param = s.substr(sp + 1);
            }
            name = vesk::ps::FastUpperCase(name);
            const std::string uparam = vesk::ps::FastUpperCase(param);
            // Not applied to includes, so a file name may contain spaces.
            auto oneParam = [&] {
                if (param.find(' ') != std::string::npos)
                        throw EPSPreProcessor(At("Too many parameters", p.Row(), p.Col()));
            };
            bool cont = true;
            // Called in switched-off text too, with Active false. If the hook clears cont, the
            // built-in handling is skipped entirely, including the block stack for IFDEF, ELSE and
            // ENDIF.
            if (OnProcessDirective)
                OnProcessDirective(this, p, FDefineState.DoWrite(), name, param, cont);
            if (cont) {
                if (name == "I" || name == "INCLUDE") {
                    if (FDefineState.DoWrite()) {
                        const std::uint32_t before = FAddedPosition;
                        const auto at = static_cast<std::uint32_t>(Output.size());
                        // The nested file counts its line starts from its own piece, so its shift
                        // begins at zero.
                        FAddedPosition = 0;
                        IntPreProcess(Level + 1, FileName, param, Output);
                        FCurrentLineInfo.SetCurrent(piece);
                        li = FCurrentLineInfo.Items(static_cast<std::size_t>(piece));
                        li->FIncluded.emplace_back(at - li->FStartPos, static_cast<std::uint32_t>(Output.size()) - at);
                        // The shift is how far the output is ahead of this file. For a directive
                        // at file position 10 with 30 included bytes, the output has grown from 10
                        // to 40, which gives 40 - 0 - 10 = 30. A second include adds to this, as
                        // the whole output since the start of the piece is measured.
                        FAddedPosition = static_cast<std::uint32_t>(Output.size()) - li->FStartPos - p.Pos();
                        // Line starts inside the directive itself lie behind the included text.
                        for (std::size_t k = offsetsBefore; k < li->FLineOffsets.size(); ++k)
                            li->FLineOffsets[k] += FAddedPosition - before;
                    }
                } else if (name == "DEFINE") {
                    if (FDefineState.DoWrite()) {
                        oneParam();
                        FCurrentDefines.push_back(uparam);
                    }
                } else if (name == "UNDEF") {
                    if (FDefineState.DoWrite()) {
                        oneParam();
                        for (auto it = FCurrentDefines.begin(); it != FCurrentDefines.end(); ++it)
                            if (*it == uparam) {
                                FCurrentDefines.erase(it);
                                break;
                            }
                    }
                } else if (name == "IFDEF" || name == "IFNDEF") {
                    oneParam();
                    const bool def = IsDefined(uparam);
                    // Pushed even inside switched-off text, so that each ENDIF finds its own
                    // block. DoWrite still describes the enclosing block here, and a block inside
                    // a switched-off one stays off.
                    FDefineState.Push({false, (name == "IFDEF" ? def : !def) && FDefineState.DoWrite()});
                } else if (name == "ENDIF") {
                    if (FDefineState.Count() == 0)
                        throw EPSPreProcessor(At("No IFDEF for ENDIF", p.Row(), p.Col()));
                    FDefineState.Pop();
                } else if (name == "ELSE") {
                    if (!param.empty())
                        throw EPSPreProcessor(At("Too many parameters", p.Row(), p.Col()));
                    TPSDefineState* st = FDefineState.Last();
                    if (!st)
                        throw EPSPreProcessor(At("No IFDEF for ELSE", p.Row(), p.Col()));
                    if (st->FInElse)
                        throw EPSPreProcessor(At("Can't use ELSE twice", p.Row(), p.Col()));
                    st->FInElse = true;
                    // The test of the enclosing block matters when that block is off: the inner
                    // one is off as well, and plain negation would switch its ELSE part on.
                    st->FDoWrite = !st->FDoWrite && FDefineState.DoPrevWrite();
                } else {
                    cont = true;
                    if (OnProcessUnknowDirective)
                        OnProcessUnknowDirective(this, p, FDefineState.DoWrite(), name, param, cont);
                    if (cont)
                        throw EPSPreProcessor(At("Unknown compiler directives", p.Row(), p.Col()));
                }
            }
            // For an include these spaces follow the included text, which therefore begins where
            // the directive stood.
            Output.append(p.Token().size(), ' ');
        } else if (!FDefineState.DoWrite()) {
            Output.append(tok.size(), ' ');
        } else {
            Output += tok;
        }
        if (Output.size() > MaxOutput)
            throw EPSPreProcessor("Preprocessed text too large while processing '" + FileName + "'");
        // Must be read before Next: line starts added from here on belong to the token Next is
        // about to read.
        offsetsBefore = li->FLineOffsets.size();
        p.Next();
    }
    li->FEndPos = static_cast<std::uint32_t>(Output.size());
    FChain.pop_back();
}

// The message must still hold a position in the output; a second call would take the mapped
// position for an output one. A position that no piece covers leaves the message as it is.
void TPSPreProcessor::AdjustMessage(TPSPascalCompilerMessage& Msg) const
{
    TPSLineInfoResults res;
    if (FCurrentLineInfo.GetLineInfo(Msg.FModuleName, Msg.FPosition, res)) {
        Msg.SetCustomPos(res.Pos, res.Row, res.Col);
        Msg.FModuleName = res.Name;
    }
}

void TPSPreProcessor::AdjustMessages(TPSPascalCompiler& Comp) const
{
    for (std::size_t i = 0; i < Comp.GetMsgCount(); ++i)
        AdjustMessage(*Comp.GetMsg(i));
}

// ---- includes from a folder ----------------------------------------------------------------------

TPSPreProcessor::TPSOnNeedFile MakeFolderNeedFile(const std::string& Folder, std::size_t MaxFileSize)
{
    // Both values are captured by copy, so the reader can outlive the arguments. Returning false
    // makes the preprocessor report that the file was not found, while a refused path raises its
    // own message.
    return [Folder, MaxFileSize](TPSPreProcessor*, const std::string& Calling, std::string& FileName,
                                 std::string& Output) -> bool {
        namespace fs = std::filesystem;
        const std::string& n = FileName;
        if (n.empty() || n.find('\0') != std::string::npos)
            return false;
        const bool drive = n.size() > 1 && n[1] == ':';
        if (n[0] == '/' || n[0] == '\\' || drive)
            throw EPSPreProcessor("Absolute include path '" + n + "' refused, used from '" + Calling + "'");
        std::size_t b = 0;
        // Runs one step past the end so that the last component is tested too. Both slashes
        // separate on every platform; "x/../y" is refused, "a..b" is not.
        for (std::size_t i = 0; i <= n.size(); ++i)
            if (i == n.size() || n[i] == '/' || n[i] == '\\') {
                if (n.compare(b, i - b, "..") == 0 && i - b == 2)
                    throw EPSPreProcessor("Include path '" + n + "' leaves the source folder, used from '" + Calling +
                                          "'");
                b = i + 1;
            }
        std::error_code ec;
        // Resolves links in the part of the path that exists and accepts a name that does not
        // exist, which then fails the test for a regular file below.
        const fs::path root = fs::weakly_canonical(fs::path(Folder), ec);
        if (ec)
            return false;
        const fs::path full = fs::weakly_canonical(root / fs::path(n), ec);
        if (ec)
            return false;
        // A link inside the folder must not lead out of it either.
        const auto rel = full.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            throw EPSPreProcessor("Include path '" + n + "' leaves the source folder, used from '" + Calling + "'");
        if (!fs::is_regular_file(full, ec))
            return false;
        const auto size = fs::file_size(full, ec);
        if (ec || size > MaxFileSize)
            return false;
        std::ifstream f(full, std::ios::binary);
        if (!f)
            return false;
        // If the file shrinks meanwhile, the text is cut to what was read; if it grows, no more
        // than the checked size is read.
        Output.assign(static_cast<std::size_t>(size), '\0');
        f.read(Output.data(), static_cast<std::streamsize>(size));
        Output.resize(static_cast<std::size_t>(f.gcount()));
        return true;
    };
}

} // namespace vesk::script
