// Build, cache and run of the scenario program, and the hooks of a run.
#include "player/play_thread.h"
#include "player/precompiler.h"

#include "script/runtime/values/ps_errors.h"
#include "script/runtime/values/ps_utils.h"
#include "services/common/crc32.h"
#include "services/common/process_flags.h"
#include "services/common/safe_file.h"
#include "services/common/text_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_identity.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vesk::player {

QString TPlayThread::CacheBaseName()
{
    return QStringLiteral("assembly_linux64");
}

namespace {
QString& BuildIdentityOverride()
{
    static QString identity;
    return identity;
}
} // namespace

QString TPlayThread::BuildString()
{
    const QString& other = BuildIdentityOverride();
    return QStringLiteral("1.12Linux (x64) ") + (other.isEmpty() ? QStringLiteral(VESK_BUILD_IDENTITY) : other);
}

void TPlayThread::OverrideBuildIdentity(const QString& identity) { BuildIdentityOverride() = identity; }

QStringList TPlayThread::VoiceList() const
{
    std::lock_guard lock(FVoiceLock);
    if (FVoiceListing.valid()) {
        try {
            FVoiceList = FVoiceListing.get();
        } catch (const std::exception&) {
            // Without the list the voices are read as their lines come.
        }
    } else if (FVoiceList.isEmpty() && FVoiceSourceFile) {
        ListUpVoices(ScenarioFileLines(*FVoiceSourceFile), FVoiceList);
    } else if (FVoiceList.isEmpty() && !FVoiceSource.isEmpty()) {
        ListUpVoices(FVoiceSource, FVoiceList);
    }
    FVoiceSource.clear();
    FVoiceSourceFile.reset();
    return FVoiceList;
}

QString TPlayThread::ScenarioCacheKey(const QStringList& script)
{
    // Lines are gathered into blocks first: the CRC runs far faster over a
    // block than over one short line at a time.
    const QStringView br(kLineBreak);
    uint32_t crc = kCrcInitial;
    constexpr qsizetype kBlock = 16384;
    std::vector<char16_t> block(static_cast<size_t>(kBlock));
    qsizetype used = 0;
    auto flush = [&] {
        crc = StringCRC32(QStringView(block.data(), used), crc);
        used = 0;
    };
    for (const auto& l : script) {
        if (used + l.size() + br.size() > kBlock)
            flush();
        if (l.size() + br.size() > kBlock) {
            crc = StringCRC32(br, StringCRC32(l, crc));
            continue;
        }
        std::memcpy(block.data() + used, l.utf16(), static_cast<size_t>(l.size()) * sizeof(char16_t));
        used += l.size();
        std::memcpy(block.data() + used, br.utf16(), static_cast<size_t>(br.size()) * sizeof(char16_t));
        used += br.size();
    }
    flush();
    return CrcHex(crc) + QLatin1Char(':') + CrcHex(CRC32byWString(BuildString()));
}

QStringList TPlayThread::ScenarioFileLines(const QByteArray& bytes)
{
    QStringList lines = SplitScenarioText(bytes);
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString TPlayThread::ScenarioFileCacheKey(const QByteArray& bytes)
{
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
        return ScenarioCacheKey(ScenarioFileLines(bytes));
    // The key of the lines is that of the text with every line break made kLineBreak,
    // and one more after a last line that has none (an empty text is one empty line).
    static_assert(kLineBreak[0] == u'\n' && kLineBreak[1] == 0);
    constexpr qsizetype kPiece = 16384;
    std::vector<char16_t> block(static_cast<size_t>(kPiece));
    uint32_t crc = kCrcInitial;
    bool afterCr = false, endsWithBreak = false;
    for (qsizetype i = n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF ? 3 : 0; i < n;) {
        // A piece of the bytes that does not cut a character (UTF-16 never takes more
        // units than UTF-8 bytes), decoded and its line breaks made LF.
        qsizetype end = std::min(n, i + kPiece);
        while (end < n && end > i && (u[end] & 0xC0) == 0x80)
            --end;
        if (end == i)
            end = std::min(n, i + kPiece);
        const QString piece = QString::fromUtf8(bytes.constData() + i, end - i);
        if (static_cast<size_t>(piece.size()) > block.size())
            block.resize(static_cast<size_t>(piece.size())); // not for a sound file
        qsizetype used = 0;
        for (const QChar c : piece) {
            if (c == u'\n' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == u'\r';
            block[static_cast<size_t>(used++)] = afterCr ? u'\n' : c.unicode();
        }
        if (used > 0) {
            crc = StringCRC32(QStringView(block.data(), used), crc);
            endsWithBreak = block[static_cast<size_t>(used - 1)] == u'\n';
        }
        i = end;
    }
    if (!endsWithBreak)
        crc = StringCRC32(QStringView(kLineBreak), crc);
    return CrcHex(crc) + QLatin1Char(':') + CrcHex(CRC32byWString(BuildString()));
}

bool TPlayThread::ScenarioHasLabel(const QString& label) const
{
    std::lock_guard lock(FLabelLock);
    if (!FLabelsMade) {
        FLabelsMade = true;
        QStringList program;
        {
            std::lock_guard state(FStateCS);
            program = ScenarioLinesLocked();
        }
        try {
            PreCompiler(program);
            // The translation declares every label in one "label" section:
            // names separated by commas, its last line ended by ";".
            auto labels = std::make_shared<QSet<QString>>();
            const qsizetype at = program.indexOf(QStringLiteral("label"));
            for (qsizetype i = at < 0 ? program.size() : at + 1; i < program.size(); ++i) {
                const QString& line = program.at(i);
                for (const QStringView name : QStringView(line).left(line.size() - 1).split(u','))
                    labels->insert(name.toString());
                if (line.endsWith(u';'))
                    break;
            }
            FLabels = std::move(labels);
        } catch (const std::exception&) {
            FLabels.reset(); // nothing runs from this scenario anyway
        }
    }
    return !FLabels || FLabels->contains(label);
}

QString TPlayThread::CacheFile(const char* extension) const
{
    return SaveDataFolder() + CacheBaseName() + QString::fromLatin1(extension);
}

std::vector<TGameFunction> TPlayThread::GameFunctions()
{
    std::vector<TGameFunction> list;
    std::weak_ptr<TPlayThread> weak = weak_from_this();
    list.push_back({"procedure echo(s: String);", true, [weak](const QVariantList& args) -> QVariant {
                        if (auto self = weak.lock())
                            self->GAME_ECHO(args.value(0).toString());
                        return {};
                    }});
    for (const auto& f : FExtraFunctions)
        list.push_back(f);
    return list;
}

void TPlayThread::SetHooks()
{
    IScriptHost& host = *PSCRIPT;
    TPlayThread* self = this; // the host is ours: its hooks never outlive us
    host.OnCompile = [self] {
        self->AutoMsgWinFlag = false;
        for (const auto& f : self->GameFunctions())
            self->PSCRIPT->AddMethodEx(f);
    };
    host.OnExecImport = nullptr;
    host.OnLine = [self] { self->PSScriptLine(); };
    // The hook only raises the first-run flag, read at source lines and in game
    // functions, and takes a requested restart. It runs at the start and before every
    // game function; at statement starts and jumps back only when RequestRestart asks
    // for it, so a restart is still taken at the next statement or loop pass, and loops
    // run without a call per statement.
    host.OnLineAtStatements = true;
    host.OnLineOnRequest = true;
    host.OnAfterExecute = [self] {
        if (self->OnBeforeExit)
            self->RunOnMainAndWait(self->OnBeforeExit);
    };
    host.OnSourceLine = [self](const std::string& Name, uint32_t Position, uint32_t Row, uint32_t Col) {
        self->PSScriptExecLine(Name, Position, Row, Col);
    };
    FExceptionLines = 0;
    FLoggedException = {};
    host.OnException = [self](int ExError, const std::string& ExParam, uint32_t ProcNo, uint32_t Position) {
        // A script that raises in a loop must not grow the back-log (and the
        // main thread's queue) without end: the first lines of a run are kept,
        // then one line says that the rest are not.
        const uint32_t n = ++self->FExceptionLines;
        if (n > kExceptionLinesPerRun + 1)
            return;
        if (n > kExceptionLinesPerRun) {
            self->LogLine(QStringLiteral("Further exceptions of this run are not logged."), true);
            return;
        }
        // One line at the author's place; the program's own positions only
        // where no place is known. The error that ends the run is not told again.
        uint32_t row = 0, col = 0;
        const bool placed = self->PSCRIPT->RaisingPlace(ProcNo, row, col);
        self->FLoggedException = {true, ExError, ProcNo, Position};
        self->LogLine(QString::fromUtf8(ExParam) +
                          (placed ? QStringLiteral(" in ") + self->ScenarioPlace(row, col)
                                  : QStringLiteral(" on [%1, %2]").arg(ProcNo).arg(Position)),
                      true);
    };
    host.OnTranslateLineInfo = [self](uint32_t&, uint32_t& Row, uint32_t&, std::string&) {
        if (--self->FScan_thinout == 0) {
            self->Sync(scCompileProgress, QString::number(Row), QString(), QStringLiteral("Compile"));
            self->FScan_thinout = 250;
        }
    };
}

QString TPlayThread::ScenarioPlace(uint32_t Row, uint32_t Col)
{
    const QString name = QFileInfo(FScriptPath).fileName();
    std::lock_guard lock(FLineMapLock);
    if (FLineMapScenarioFile) {
        FLineMapScenario = ScenarioFileLines(*FLineMapScenarioFile);
        FLineMapScenarioFile.reset();
    }
    if (!FLineMapReady) {
        // A run from the cache: the translation is made again, once, for its map.
        QStringList program = FLineMapScenario;
        try {
            PreCompiler(program, &FLineMap);
        } catch (const std::exception&) {
            FLineMap = {}; // the cached program came from this scenario: not reached
        }
        FLineMapReady = true;
    }
    const TScenarioPlace place = ScenarioPlaceOf(FLineMap, FLineMapScenario, Row, Col);
    if (place.Line == 0)
        return name + QStringLiteral("(translated program, row %1)").arg(Row);
    if (place.Column == 0)
        return name + QStringLiteral("(%1)").arg(place.Line);
    return name + QStringLiteral("(%1:%2)").arg(place.Line).arg(place.Column);
}

QString TPlayThread::CompilerMessage(int i)
{
    QString kind, text;
    uint32_t row = 0, col = 0;
    if (!PSCRIPT->CompilerMessageParts(i, kind, text, row, col))
        return PSCRIPT->CompilerErrorToStr(i);
    return kind + u' ' + ScenarioPlace(row, col) + QStringLiteral(": ") + text;
}

void TPlayThread::LogLine(const QString& line, bool force)
{
    PostToMain([self = shared_from_this(), line, force] {
        if (self->FView)
            self->FView->LogTrace(line, force);
    });
}

namespace {

// Errors that a container made by our compiler never raises: met in a run from
// the cache, they mean the cache (not the scenario) is at fault.
bool IsContainerFault(int code)
{
    using namespace vesk::ps;
    switch (code) {
    case erInvalidType: case ErInternalError: case erInvalidHeader: case erInvalidOpcode:
    case erInvalidOpcodeParameter: case erNoMainProc: case erOutOfGlobalVarsRange: case erOutOfProcRange:
    case erOutOfStackRange: case erUnexpectedEof: case erVersionError: case erOutofRecordRange:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TPlayThread::LoadScriptCache(IScriptHost& host, const QString& key, const TScriptCacheFiles& files, QString& why)
{
    std::string code, data;
    return LoadScriptCache(host, key, files, code, data, why);
}

bool TPlayThread::LoadScriptCache(IScriptHost& host, const QString& key, const TScriptCacheFiles& files,
                                  std::string& code, std::string& data, QString& why)
{
    // Nothing of the cache is believed before its check value is: a changed
    // byte in any file, or files of another build, send us to the compiler.
    why.clear();
    if (QString::fromUtf8(files.Version).compare(key, Qt::CaseInsensitive) != 0)
        return false; // another scenario or build: an ordinary rebuild
    const QByteArray stored = files.Check.trimmed();
    if (!SameCheckValue(stored, ScriptCacheCheckValue(BuildString(), files.Version, files.Code, files.Data))) {
        why = stored.isEmpty() ? QStringLiteral("its check value is missing")
                               : QStringLiteral("its check value does not match");
        return false;
    }
    try {
        // Unscrambled in place: the buffers the files were read into when the
        // caller has them (the files' arrays then view them and are not used
        // again), else one copy of each.
        const uint32_t k = ScriptCacheCryptKey();
        auto plain = [k](std::string& buffer, const QByteArray& file) -> std::string& {
            if (buffer.data() != file.constData() || buffer.size() != static_cast<size_t>(file.size()))
                buffer.assign(file.constData(), static_cast<size_t>(file.size()));
            LiteCryptInPlace(buffer.data(), buffer.size(), k);
            return buffer;
        };
        // The container is given up: procedures run from it in place.
        host.AdoptCompiled(std::move(plain(code, files.Code)));
        host.AdoptDebugData(std::move(plain(data, files.Data)));
        return true;
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
        return false;
    }
}

namespace {

// The pages of a fresh buffer of megabytes faulted in by one call before it is
// filled: taken one fault at a time they cost a long story's cached start more
// than reading its files. Only a hint: the contents do not change, and where the
// call is missing or refused the pages come as they are touched.
void PrefaultForWrite(char* p, size_t n)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (at + page - 1) & ~(page - 1), end = (at + n) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

// A whole cache file read into `out`, the buffer it is then unscrambled and
// loaded from (megabytes for a long story: no second copy is made).
void ReadCacheFile(const QString& path, std::string& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()).toStdString());
    const qint64 size = file.size();
    if (size > (qint64(256) << 20))
        throw std::runtime_error(QStringLiteral("\"%1\" is too large (%2 bytes)").arg(path).arg(size).toStdString());
    out.clear();
    out.reserve(static_cast<size_t>(size));
    PrefaultForWrite(out.data(), static_cast<size_t>(size));
    out.resize(static_cast<size_t>(size));
    if (size > 0 && file.read(out.data(), size) != size)
        throw std::runtime_error(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()).toStdString());
}

QByteArray ViewOf(const std::string& s) { return QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

bool TPlayThread::LoadCache(const QString& key)
{
    TScriptCacheFiles files;
    QString why;
    try {
        // Each file read once into the array the check value and the loader use.
        auto read = [this](const char* extension) {
            QByteArray bytes;
            QString error;
            if (!ReadWholeFile(CacheFile(extension), bytes, &error))
                throw std::runtime_error(error.toStdString());
            return bytes;
        };
        files.Version = read(".version");
        if (QString::fromUtf8(files.Version).compare(key, Qt::CaseInsensitive) != 0)
            return false;
        if (!QFileInfo::exists(CacheFile(".veskcode")) || !QFileInfo::exists(CacheFile(".veskdata")))
            why = QStringLiteral("a file is missing");
        else {
            std::string code, data;
            ReadCacheFile(CacheFile(".veskcode"), code);
            ReadCacheFile(CacheFile(".veskdata"), data);
            files.Code = ViewOf(code);
            files.Data = ViewOf(data);
            files.Check = read(".veskcheck");
            PSCRIPT->OnExecImport = [this] {
                for (const auto& f : GameFunctions())
                    PSCRIPT->RegisterHostMethod(f);
            };
            if (LoadScriptCache(*PSCRIPT, key, files, code, data, why))
                return true;
        }
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    // Compiled again below; the cache is rewritten then.
    PSCRIPT->OnExecImport = nullptr;
    LogLine(QStringLiteral("Script cache not used (%1); compiling the scenario again.").arg(why), false);
    return false;
}

void TPlayThread::DiscardCache()
{
    // The check value goes first: without it nothing else is believed.
    for (const char* ext : {".veskcheck", ".version", ".veskcode", ".veskdata"})
        QFile::remove(CacheFile(ext));
}

void TPlayThread::WriteCache(const QString& key, std::string& code, std::string& data)
{
    // The check value is removed first and written last (each file through a
    // temporary file and a rename), so a crash between the writes leaves a
    // cache that is either whole or refused. Nothing is synced: the check value
    // covers every file, so what a power cut leaves is refused and made again,
    // and the syncs cost the first start tens of milliseconds of disk time.
    // A failed write (a full disk) is reported as any other file of the save
    // folder; the cache is then refused whole and the next start compiles again.
    QString file;
    try {
        if (!QDir(SaveDataFolder()).exists() || SaveDataFolder().isEmpty())
            return;
        DiscardCache();
        // Megabytes for a long story, lent by the compile before they are loaded:
        // scrambled in place, read by the check value and the writes where they are,
        // and unscrambled again on the way out (the scrambling is its own inverse).
        const uint32_t k = ScriptCacheCryptKey();
        struct Scrambled {
            std::string& code;
            std::string& data;
            uint32_t k;
            Scrambled(std::string& c, std::string& d, uint32_t key) : code(c), data(d), k(key) { Flip(); }
            ~Scrambled() { Flip(); }
            void Flip()
            {
                LiteCryptInPlace(code.data(), code.size(), k);
                LiteCryptInPlace(data.data(), data.size(), k);
            }
        } scrambled(code, data, k);
        const std::string version = key.toStdString();
        auto raw = [](const std::string& s) { return QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size())); };
        const QByteArray check = ScriptCacheCheckValue(BuildString(), raw(version), raw(code), raw(data));
        const std::pair<const char*, const std::string*> parts[] = {
            {".veskcode", &code}, {".veskdata", &data}, {".version", &version}};
        for (const auto& [ext, bytes] : parts) {
            file = CacheFile(ext);
            FileStringSaver(file, *bytes, false);
        }
        file = CacheFile(".veskcheck");
        FileStringSaver(file, check.toStdString(), false);
    } catch (const std::exception& e) {
        if (!file.isEmpty())
            ReportWriteFailure(file, QString::fromUtf8(e.what()));
    } catch (...) {
    }
}

bool TPlayThread::ProcScriptNew(const QStringList& given, const QString& golabel, const std::optional<QByteArray>& file)
{
    bool Result = true;
    const QString key = file ? ScenarioFileCacheKey(*file) : ScenarioCacheKey(given);
    // The lines of a scenario given as its file, made where they are needed.
    QStringList split;
    auto lines = [&]() -> const QStringList& {
        if (!file)
            return given;
        if (split.isEmpty())
            split = ScenarioFileLines(*file);
        return split;
    };

    FSkipAbortByCallBack = false;
    FEnterTale = false;
    {
        std::lock_guard lock(FStateCS);
        FGOLABEL = golabel;
        UserVars.clear();
    }
    {
        // The voice list is wanted only when the first voice plays: it is made
        // beside the start, from a copy of the scenario that is the thread's own,
        // when voices are prefetched; else when it is first asked for (a story
        // played from a folder never asks, and a long one would list thousands
        // of lines for nothing).
        std::lock_guard lock(FVoiceLock);
        if (FVoiceList.isEmpty() && !FVoiceListing.valid() && !FVoiceListWanted) {
            FVoiceSource = file ? QStringList() : given;
            FVoiceSourceFile = file;
        } else if (FVoiceList.isEmpty() && !FVoiceListing.valid())
            FVoiceListing = std::async(std::launch::async, [copy = lines()] {
                QStringList voices;
                ListUpVoices(copy, voices);
                return voices;
            });
    }
    if (OnScriptStart)
        OnScriptStart();
    ClearTextState();
    PostToMain([self = shared_from_this()] {
        if (self->FView)
            self->FView->SetSpeakerIconFile(QStringLiteral("\t"));
    });

    SetHooks();
    NextFlag.ResetEvent();
    BranchFlag.ResetEvent();
    FForceReseted = false;
    FPlannedReseted = false;
    FFirstRun = false;

    const bool cached = LoadCache(key);
    FRunFromCache = cached;
    FCacheFault = false;
    {
        std::lock_guard lock(FLineMapLock);
        FLineMapScenario = file ? QStringList() : given;
        FLineMapScenarioFile = file;
        FLineMap = {};
        FLineMapReady = false;
    }
    if (!cached) {
        try {
            // Translated straight into the compiler's UTF-8 text: a long story's
            // program is megabytes, and a list of its rows would be twice that again.
            TProgramLineMap map;
            PSCRIPT->SetScriptText(PreCompilerText(lines(), &map));
            std::lock_guard lock(FLineMapLock);
            FLineMapScenario = lines();
            FLineMapScenarioFile.reset();
            FLineMap = std::move(map);
            FLineMapReady = true;
        } catch (const EPreCompilerError& e) {
            QString line = QString::fromUtf8(e.what());
            if (e.Line >= 0) {
                line += QStringLiteral(" in %1(%2)").arg(QFileInfo(FScriptPath).fileName()).arg(e.Line + 1);
                if (e.FirstLine >= 0)
                    line += QStringLiteral(", first on line %1").arg(e.FirstLine + 1);
            }
            ReportFailure({line});
            FFirstRun = false;
            return false;
        } catch (const std::exception& e) {
            ReportFailure({QString::fromUtf8(e.what())});
            FFirstRun = false;
            return false;
        }
    }
    FStartUpTime = SteadyMsecs();
    FScan_thinout = 200;
    if (!cached)
        Sync(scCompileProgress, QStringLiteral("0"), QString::number(lines().size() - 1), QStringLiteral("Compile"));

    // The cache is written from the compile's output before the executer runs from it.
    const bool loaded =
        cached || PSCRIPT->CompileAndKeep([&](std::string& code, std::string& data) { WriteCache(key, code, data); });
    if (loaded) {
        auto self = shared_from_this();
        if (FScriptThread.joinable())
            FScriptThread.join();
        FScriptDone = false;
        FThreadResult = true;
        const uint64_t run = ++FRunStarted;
        FScriptThread = std::jthread([self, run] { self->ScriptBody(run); });
        while (!FScriptDone) {
            std::unique_lock lock(FEndLock);
            // Woken by the run's end, or by Terminate for a closing.
            FEndCv.wait_for(lock, std::chrono::milliseconds(kWaitBackstopMs),
                            [this] { return FScriptDone.load() || ClosingFlag.load(); });
            if (ClosingFlag)
                break;
        }
        if (FScriptDone && FScriptThread.joinable())
            FScriptThread.join();
        Result = FThreadResult;
        if (FForceReseted)
            Result = false;
        if (FCacheFault && !FForceReseted && !ClosingFlag) {
            // Once per player: a second fault after a fresh compile is the scenario's own.
            FCacheRetried = true;
            LogLine(QStringLiteral("Script cache discarded (a run-time error the scenario cannot give: %1); "
                                   "compiling the scenario again.")
                        .arg(PSCRIPT->ExecErrorToString()),
                    false);
            DiscardCache();
            FFirstRun = false;
            return ProcScriptNew(given, golabel, file);
        }
    } else {
        QStringList messages;
        for (int i = 0; i < PSCRIPT->CompilerMessageCount(); ++i)
            messages << CompilerMessage(i);
        ReportFailure(messages);
        Result = false;
    }
    FFirstRun = false;
    return Result;
}

void TPlayThread::ScriptBody(uint64_t run)
{
    // A request the run before ended without taking is this run's start; a
    // restart taken by the run before is over: this is the restarted run.
    ClaimRestart();
    int taken = kRestartTaken;
    FRestartRequest.compare_exchange_strong(taken, kRestartNone);
    bool ok = false;
    bool raised = false;
    try {
        ok = PSCRIPT->Execute();
    } catch (const std::exception& e) {
        // Handled like a compile error rather than ending the program.
        raised = true;
        FThreadResult = false;
        ReportFailure({QString::fromUtf8(e.what())});
    }
    if (!ok && !raised && FRunFromCache && !FCacheRetried && IsContainerFault(PSCRIPT->ExecErrorCode())) {
        // Not the player's business: the cache is discarded and the scenario compiled again.
        FThreadResult = false;
        FCacheFault = true;
    } else if (!ok && !raised) {
        FThreadResult = false;
        // The exception hook has told this error already, at its place.
        const TLoggedException& told = FLoggedException;
        QStringList lines;
        if (!told.Logged || told.Code != PSCRIPT->ExecErrorCode() || told.ProcNo != PSCRIPT->ExecErrorProcNo() ||
            told.Position != PSCRIPT->ExecErrorByteCodePosition()) {
            uint32_t row = 0, col = 0;
            lines << PSCRIPT->ExecErrorToString() +
                         (PSCRIPT->ExecErrorPlace(row, col)
                              ? QStringLiteral(" in ") + ScenarioPlace(row, col)
                              : QStringLiteral(" at %1.%2")
                                    .arg(PSCRIPT->ExecErrorProcNo())
                                    .arg(PSCRIPT->ExecErrorByteCodePosition()));
        }
        ReportFailure(lines);
    }
    {
        std::lock_guard lock(FEndLock);
        FScriptDone = true;
        FRunEnded = run;
    }
    FEndCv.notify_all();
}

void TPlayThread::PSScriptExecLine(const std::string&, uint32_t, uint32_t Row, uint32_t)
{
    IScriptHost& host = *PSCRIPT;
    if (!FEnterTale) {
        QString golabel;
        {
            std::lock_guard lock(FStateCS);
            golabel = FGOLABEL;
        }
        for (int i = 0; i < host.GlobalVarCount(); ++i) {
            const QString name = QString::fromUtf8(host.GlobalVarName(i));
            if (name == QStringLiteral("_GOLABEL_")) {
                host.SetGlobalVar(i, golabel);
            } else if (name.startsWith(QStringLiteral("__"))) {
                using namespace vesk::ps;
                const uint8_t bt = host.GlobalVarType(i);
                const auto& g = FLastLoadGlobalVars;
                const QString sec = QStringLiteral("GlobalVars");
                switch (bt) {
                case btU8: case btU16: case btU32:
                    host.SetGlobalVar(i, QVariant::fromValue<uint32_t>(static_cast<uint32_t>(g.ReadInteger(sec, name, 0))));
                    break;
                case btS8: case btS16: case btS32:
                    host.SetGlobalVar(i, QVariant::fromValue<int32_t>(g.ReadInteger(sec, name, 0)));
                    break;
                case btSingle: case btDouble: case btExtended:
                    host.SetGlobalVar(i, g.ReadFloat(sec, name, 0));
                    break;
                case btString: case btUnicodeString:
                    host.SetGlobalVar(i, g.ReadString(sec, name, QString()));
                    break;
                default:
                    break;
                }
            }
        }
    } else {
        if (Row % 100 == 0) {
            auto cs = CurrentSaveDataCS();
            std::lock_guard lock(*cs);
            FWaybackData.SetStrings(FSaveData.GetStrings());
        }
        const uint32_t last = FRunLine;
        const uint32_t dist = Row > last ? Row - last : last - Row;
        if (dist > 10 || Row < last) {
            // _OnScriptJump: the window forgets the line shown before the jump.
            auto self = shared_from_this();
            PostToMain([self] {
                self->ClearTextState();
                if (self->OnJump)
                    self->OnJump();
            });
        }
    }
    if (FFirstRun && Row > 100 && OnAfterRun && !FFirstRunLock) {
        auto self = shared_from_this();
        if (FChannel->IsMainThread())
            OnAfterRun();
        else
            PostToMain([self] {
                if (self->OnAfterRun)
                    self->OnAfterRun();
            });
        FFirstRunLock = true;
    }
    FRunLine = Row;
}

} // namespace vesk::player
