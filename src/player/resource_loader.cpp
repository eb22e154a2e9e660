// Pictures and sounds out of the storage archive, and start-up loading.
#include "player/resource_loader.h"
#include "player/scenario_text.h"

#include "services/common/conversions.h"
#include "services/common/image_decode.h"
#include "services/common/text_helpers.h"
#include "services/sound/sound_decoder.h"

#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <set>

namespace vesk::player {

using services::BASS_BFX_COMPRESSOR2;
using services::TVeskSoundManager;

namespace {

// Three box passes come close to a Gaussian blur of the given radius.
void BoxBlur(QImage& image, int radius)
{
    if (image.isNull() || radius <= 0)
        return;
    // Averaging premultiplied colour keeps the hidden colour of transparent pixels from bleeding
    // into the edges. The format also has 32 bits a pixel, which the QRgb casts below rely on.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    // Shared by both directions, so it must hold the longer side.
    std::vector<uint32_t> tmp(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w, len = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            // Pixel i of the current line: l is the row in a horizontal pass and the column in a
            // vertical one.
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
            };
            // Work from a copy of the line, because px(i) is overwritten while the window still
            // has to subtract its old value.
            for (int i = 0; i < len; ++i)
                tmp[static_cast<size_t>(i)] = px(i);
            long long sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                // Positions beyond the ends repeat the edge pixel, so the window has the same
                // number of samples everywhere and the borders do not darken.
                const QRgb c = tmp[static_cast<size_t>(std::clamp(i, 0, len - 1))];
                sum[0] += sign * qAlpha(c);
                sum[1] += sign * qRed(c);
                sum[2] += sign * qGreen(c);
                sum[3] += sign * qBlue(c);
            };
            // Fills the window around pixel 0. With radius 6 that is 13 samples, seven of them
            // pixel 0 itself because of the clamp.
            for (int i = -radius; i <= radius; ++i)
                add(i, 1);
            const int n = 2 * radius + 1;
            for (int i = 0; i < len; ++i) {
                px(i) = qRgba(static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n), static_cast<int>(sum[3] / n),
                              static_cast<int>(sum[0] / n));
                // Slides the window one pixel on, so the cost per pixel does not grow with the
                // radius. With radius 6 and i = 0, pixel 7 comes in and position -6 goes out,
                // leaving -5 to 7 for pixel 1.
                add(i + radius + 1, 1);
                add(i - radius, -1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// Lets "flip, gray" match although the second word has a leading space and both are in lower case.
QString Kind(const QString& s) { return s.trimmed().toUpper(); }

} // namespace

// Effects run in the order written, each on the result of the one before. Unknown words are
// skipped without a message.
void ApplyImageEffects(QImage& image, const QString& effects)
{
    if (effects.isEmpty() || image.isNull())
        return;
    for (const QString& raw : effects.split(u',')) {
        const QString e = Kind(raw);
        if (e == QStringLiteral("GRAY")) {
            // Keep the alpha channel: grey the colour only.
            QImage img = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < img.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    // The format is not premultiplied, so the grey comes from the real colour even
                    // where the pixel is half transparent. Pure red gives 255 * 11 / 32 = 87.
                    const int g = qGray(line[x]);
                    line[x] = qRgba(g, g, g, qAlpha(line[x]));
                }
            }
            image = img;
        } else if (e == QStringLiteral("FLIP")) {
            image = image.mirrored(true, false);
        } else if (e == QStringLiteral("INVERT")) {
            image.invertPixels(QImage::InvertRgb);
        } else if (e == QStringLiteral("BLUR")) {
            BoxBlur(image, 6);
        }
    }
}

// Turns tab-separated lines into compressor entries, keeping their order because VoiceCompOf takes
// the first match. Lines that do not parse go to `skipped` if it is given.
std::vector<TVoiceCompEntry> ParseVoiceComp(const QStringList& lines, QStringList* skipped)
{
    std::vector<TVoiceCompEntry> out;
    // Starts at 1: the first line is treated as a heading and is neither parsed nor reported.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().isEmpty())
            continue;
        const QStringList f = line.split(u'\t');
        double threshold = 0, ratio = 0, gain = 0;
        // The columns are pattern, threshold, ratio and gain; further ones are ignored. "^a_",
        // "-20", "3", "5" gives threshold -20, ratio 3 and gain 5. The pattern is not trimmed, and
        // whether it is a valid expression is tested later, in VoiceCompOf.
        if (f.size() < 4 || f[0].isEmpty() || !TryStrToFloat(QStringView(f[1]).trimmed(), threshold) ||
            !TryStrToFloat(QStringView(f[2]).trimmed(), ratio) || !TryStrToFloat(QStringView(f[3]).trimmed(), gain)) {
            if (skipped)
                skipped->append(line);
            continue;
        }
        auto block = std::make_shared<BASS_BFX_COMPRESSOR2>();
        block->Gain = static_cast<float>(gain);
        block->Threshold = static_cast<float>(threshold);
        block->Ratio = static_cast<float>(ratio);
        block->Attack = 1.0f;
        block->Release = 100.0f;
        block->Channel = 0;
        out.push_back({f[0], std::move(block)});
    }
    return out;
}

TVeskStoreLoader::TVeskStoreLoader(std::shared_ptr<services::TVeskStore> AStore, TVeskStoreLoaderLogEvent LogTracer)
    : FDataStore(std::move(AStore)), LogTrace(std::move(LogTracer))
{
}

void TVeskStoreLoader::Log(const QString& msg)
{
    if (LogTrace)
        LogTrace(msg, false);
}

// Reports a bad member once. A name goes into either FMissing or FDamaged, and later faults on it,
// even of the other sort, stay silent.
void TVeskStoreLoader::NoteFault(const QString& name, TMemberKind kind, TMemberFault fault, const TCommandPlace& place)
{
    if (name.isEmpty())
        return; // nothing was asked for
    QString why;
    if (fault == TMemberFault::Unreadable) {
        // The store names the member it could not read; without that the read only
        // gave way to a closing store, which is no fault of the archive.
        why = FDataStore->MemberError(name);
        if (why.isEmpty())
            return;
    }
    {
        // Looking up and adding under one lock means that two threads meeting the same bad member
        // give one report. The lock ends before the log callback runs, so that callback may ask
        // for the lists without a deadlock.
        std::lock_guard lock(FLock);
        if (FDamaged.contains(name) || FMissing.contains(name))
            return;
        (fault == TMemberFault::Missing ? FMissing : FDamaged) << name;
    }
    const bool picture = kind == TMemberKind::Picture;
    const QString prefix = picture ? QStringLiteral("ImageFile Loading-error: ") : QStringLiteral("SoundFile Loading-error: ");
    QString line;
    switch (fault) {
    case TMemberFault::Missing:
        line = prefix + name + QStringLiteral(" (not in the storage)");
        break;
    case TMemberFault::Unreadable:
        // Not a file the author may have left out: the archive itself is broken.
        line = QStringLiteral("Storage member cannot be read: ") + name + QStringLiteral(" (") + why + u')';
        break;
    case TMemberFault::Undecodable:
        line = prefix + name +
               (picture ? QStringLiteral(" (not a picture that can be decoded)")
                        : QStringLiteral(" (not a sound that can be decoded)"));
        break;
    }
    // The caller's place wins over CommandPlace(). The result is tested before the call because
    // calling an empty std::function throws.
    const TCommandPlace at = place ? place : CommandPlace();
    if (const QString where = at ? at() : QString(); !where.isEmpty())
        line += QStringLiteral(" in ") + where;
    // Told whatever the switches: the author has to mend the story or the archive.
    if (LogTrace)
        LogTrace(line, true);
}

services::SoundBytes TVeskStoreLoader::ReadSoundBytes(const QString& name, bool& unreadable)
{
    unreadable = false;
    if (!FDataStore->HasInnerFile(name))
        return nullptr;
    const services::TStoreBuffer bytes = FDataStore->ExtractBytes(name, true);
    // Tells the two null results apart: a listed member without a buffer is unreadable, while an
    // unlisted or empty one leaves the flag false.
    unreadable = !bytes;
    return SoundBytesOf(bytes);
}

bool TVeskStoreLoader::SoundUsable(const QString& name, const services::SoundBytes& data, bool unreadable, bool decode,
                                   const TCommandPlace& place)
{
    TMemberFault fault;
    // The order matters: a failed read is known from the flag, and only then does the listing
    // decide. A listed entry of 0 bytes is Undecodable, an unlisted name Missing.
    if (!data || data->empty())
        fault = unreadable                         ? TMemberFault::Unreadable
                : FDataStore->HasInnerFile(name) ? TMemberFault::Undecodable
                                                 : TMemberFault::Missing;
    else if (decode && !services::TMemorySoundFile::Open(data))
        fault = TMemberFault::Undecodable; // the mixer would play silence and never say why
    else
        return true;
    NoteFault(name, TMemberKind::Sound, fault, place);
    return false;
}

bool TVeskStoreLoader::CheckSound(const QString& FileName)
{
    bool unreadable = false;
    const services::SoundBytes data = ReadSoundBytes(FileName, unreadable);
    // Takes the same path as playback but insists on the trial decoding, so a bad sound is
    // reported without being played.
    return SoundUsable(FileName, data, unreadable, true, {});
}

QStringList TVeskStoreLoader::DamagedMembers() const
{
    std::lock_guard lock(FLock);
    return FDamaged;
}

QStringList TVeskStoreLoader::MissingMembers() const
{
    std::lock_guard lock(FLock);
    return FMissing;
}

// Keeps one "kind=name" entry per kind: "image" set to a.png and then b.png leaves just
// "image=b.png". The '=' in the prefix stops "char-A" from matching "char-AB".
void TVeskStoreLoader::SetFilePath(const QString& kind, const QString& name)
{
    std::lock_guard lock(FLock);
    const QString prefix = kind + u'=';
    for (auto& l : FFilePaths)
        if (l.startsWith(prefix)) {
            l = prefix + name;
            return;
        }
    FFilePaths.append(prefix + name);
}

QString TVeskStoreLoader::GetLoadedFilePath(const QString& FileType) const
{
    std::lock_guard lock(FLock);
    const QString prefix = FileType + u'=';
    for (const auto& l : FFilePaths)
        if (l.startsWith(prefix))
            return l.mid(prefix.size());
    // An empty result means that the kind was not set, or was set with an empty name.
    return {};
}

// FileName may carry effects after the first colon, as in "bg.png:GRAY,BLUR". On failure ABitmap
// keeps its old content, except for an empty name, which clears it.
bool TVeskStoreLoader::LoadImageFromArc(QImage& ABitmap, const QString& FileName, bool Faulttolerant)
{
    const qsizetype colon = FileName.indexOf(u':');
    QString name = colon < 0 ? FileName : FileName.left(colon);
    const QString effects = colon < 0 ? QString() : FileName.mid(colon + 1);
    if (name.isEmpty()) {
        // An empty name blanks the picture but keeps its size, with 1x1 for a null image. The
        // result is still false, as nothing was loaded.
        QImage clear(ABitmap.isNull() ? QSize(1, 1) : ABitmap.size(), QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        ABitmap = clear;
        return false;
    }
    auto& store = *FDataStore;
    const QString asked = name;
    if (Faulttolerant && !store.HasInnerFile(name)) {
        // The first group is greedy, so the cut is at the last underscore: "girl_a_smile.png"
        // becomes "girl_a.png". The fallback is tried once, not repeated down to "girl.png".
        static const QRegularExpression rx(QStringLiteral("^(.+)_(.+)\\.([a-zA-Z0-9]+)$"));
        const auto m = rx.match(name);
        if (m.hasMatch()) {
            const QString replaced = m.captured(1) + u'.' + m.captured(3);
            Log(QStringLiteral("ImageFile Replaced: ") + name + QStringLiteral(" \u2192 ") + replaced);
            name = replaced;
        } else {
            Log(QStringLiteral("ImageFile cannot replaced: ") + name);
        }
    }
    if (!store.HasInnerFile(name)) {
        NoteFault(asked, TMemberKind::Picture, TMemberFault::Missing); // the name the command wrote
        return false;
    }
    QImage loaded;
    if (!DecodeListed(name, loaded))
        return false;
    // Recorded after decoding, so a failed load keeps the former entry. The name is the one really
    // loaded, after a replacement and without the effects.
    SetFilePath(QStringLiteral("image"), name);
    ApplyImageEffects(loaded, effects);
    ABitmap = loaded;
    return true;
}

// The caller has already found the name in the store, so a null buffer here means an unreadable
// member and not a missing one.
bool TVeskStoreLoader::DecodeListed(const QString& name, QImage& out)
{
    const services::TStoreBuffer bytes = FDataStore->ExtractBytes(name, true);
    if (!bytes) {
        NoteFault(name, TMemberKind::Picture, TMemberFault::Unreadable);
        return false;
    }
    // An entry that is not a picture (or an empty one) counts as not loaded.
    if (bytes->isEmpty() || !DecodeImage(*bytes, out)) {
        NoteFault(name, TMemberKind::Picture, TMemberFault::Undecodable);
        return false;
    }
    return true;
}

// Takes the name literally: no effects, no replacement by a shorter name and no entry in the file
// paths. `optional` silences a missing member only; a listed one that fails is still reported.
bool TVeskStoreLoader::LoadExactImage(QImage& out, const QString& name, bool optional)
{
    if (name.isEmpty())
        return false;
    if (!FDataStore->HasInnerFile(name)) {
        if (!optional)
            NoteFault(name, TMemberKind::Picture, TMemberFault::Missing);
        return false;
    }
    return DecodeListed(name, out);
}

bool TVeskStoreLoader::LoadCharactorFromArc(QImage& ABitmap, const QString& FileName, QSize CharOfForm,
                                            const QString& ControlName, bool Faulttolerant)
{
    QImage pic;
    const bool result = LoadImageFromArc(pic, FileName, Faulttolerant);
    // Recorded even when loading failed, and with the name as written, effects included.
    SetFilePath(QStringLiteral("char-") + ControlName, FileName);
    // A size of zero would make a null QImage, so the canvas is at least 1x1.
    const int W = std::max(1, CharOfForm.width()), H = std::max(1, CharOfForm.height());
    QImage out(W, H, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (result && !pic.isNull()) {
        const double w = pic.width(), h = pic.height();
        // Centres the picture and stands it on the bottom edge. QRect corners are inclusive, hence
        // the -1: a 300x500 picture on an 800x600 canvas runs from (250, 100) to (549, 599). A
        // larger picture gets negative coordinates and is clipped.
        const QRect dest(QPoint(static_cast<int>(RoundHalfEven(W / 2.0 - w / 2)), static_cast<int>(RoundHalfEven(H - h))),
                         QPoint(static_cast<int>(RoundHalfEven(W / 2.0 + w / 2)) - 1, H - 1));
        QPainter p(&out);
        p.drawImage(dest, pic);
    }
    // Replaced on failure too, so the caller then holds a transparent canvas of the requested
    // size.
    ABitmap = out;
    return result;
}

void TVeskStoreLoader::SetVolumeMapping(const QStringList& lines)
{
    std::lock_guard lock(FLock);
    FVolumeMapping = lines;
}

void TVeskStoreLoader::SetVoiceCompMapping(std::vector<TVoiceCompEntry> entries)
{
    std::lock_guard lock(FLock);
    FVoiceCompMapping = std::move(entries);
}

bool TVeskStoreLoader::SyncVoiceFlag() const
{
    std::lock_guard lock(FLock);
    return FSyncVoiceFlag;
}

void TVeskStoreLoader::SetSyncVoiceFlag(bool v)
{
    std::lock_guard lock(FLock);
    FSyncVoiceFlag = v;
}

void TVeskStoreLoader::VoiceVolumeOf(const QString& FileName, double& gain, bool& autoLevel)
{
    // Defaults for a file that no line matches.
    gain = 1;
    autoLevel = true;
    QStringList mapping;
    {
        std::lock_guard lock(FLock);
        // Works on a copy, so neither the matching nor the log callback runs under FLock.
        mapping = FVolumeMapping;
    }
    for (const QString& line : mapping) {
        const qsizetype tab = line.indexOf(u'\t');
        const QString name = tab < 0 ? line : line.left(tab);
        const QString value = tab < 0 ? QString() : line.mid(tab + 1);
        if (name.isEmpty())
            continue;
        if (name.startsWith(u'@')) {
            // Takes effect only if it stands above the matching line, because the search returns
            // at the first match.
            if (name.compare(QStringLiteral("@AUTOVOLUME"), Qt::CaseInsensitive) == 0 &&
                value.trimmed().compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0)
                autoLevel = false;
            continue;
        }
        const QRegularExpression rx(name);
        double db = 0;
        // A bad line ends the whole search with the gain still at 1, even if a later line would
        // match. VoiceCompOf, in contrast, passes over a bad entry.
        if (!rx.isValid() || !TryStrToFloat(QStringView(value).trimmed(), db)) {
            Log(QStringLiteral("SoundFile DynVolume Exception: ") + name + QStringLiteral(" \u2192 ") +
                (rx.isValid() ? QStringLiteral("'") + value + QStringLiteral("' is not a valid floating point value")
                              : rx.errorString()));
            return;
        }
        // The pattern is not anchored, so it may match anywhere in the file name unless it says
        // otherwise.
        if (rx.match(FileName).hasMatch()) {
            // 10 gives a factor of 10, 0 gives 1 and -3 about 0.5.
            gain = std::pow(10.0, db / 10.0);
            return;
        }
    }
}

std::shared_ptr<const BASS_BFX_COMPRESSOR2> TVeskStoreLoader::VoiceCompOf(const QString& FileName)
{
    std::vector<TVoiceCompEntry> entries;
    {
        std::lock_guard lock(FLock);
        entries = FVoiceCompMapping;
    }
    for (const auto& e : entries) {
        const QRegularExpression rx(e.Pattern);
        if (!rx.isValid()) {
            Log(QStringLiteral("SoundFile DynComp Exception: ") + e.Pattern + QStringLiteral(" \u2192 ") + rx.errorString());
            continue;
        }
        // The shared pointer keeps the block alive even if SetVoiceCompMapping replaces the table
        // meanwhile.
        if (rx.match(FileName).hasMatch())
            return e.Block;
    }
    return nullptr;
}

bool TVeskStoreLoader::LoadSoundFromArc(TVeskSoundManager& SoundManager, const QString& AType, const QString& FileName,
                                        double FINT, double FOUT, bool IsLoop, double FDELAY)
{
    bool unreadable = false;
    const services::SoundBytes data = ReadSoundBytes(FileName, unreadable);
    return PlaySoundData(SoundManager, AType, FileName, data, FINT, FOUT, IsLoop, FDELAY, unreadable);
}

services::SoundBytes TVeskStoreLoader::SoundBytesOf(const services::TStoreBuffer& bytes)
{
    // Missing and empty buffers both become null, so later code has one case to test.
    if (!bytes || bytes->isEmpty())
        return nullptr;
    return TVeskSoundManager::CopyOfBytes(reinterpret_cast<const uint8_t*>(bytes->constData()),
                                          static_cast<uint32_t>(bytes->size()));
}

// Checks the bytes, then plays them in the way the type asks for. FINT, FOUT and IsLoop matter for
// BGM only, FDELAY for SE only. An unknown type with usable bytes returns true without playing.
bool TVeskStoreLoader::PlaySoundData(TVeskSoundManager& SoundManager, const QString& AType, const QString& FileName,
                                     const services::SoundBytes& data, double FINT, double FOUT, bool IsLoop,
                                     double FDELAY, bool unreadable, const TCommandPlace& place)
{
    const QString type = AType.toUpper();
    // Only a sound that plays is decoded here (a muted voice or an unknown type plays nothing).
    const bool plays = type == QStringLiteral("BGM") || type == QStringLiteral("SE") || type == QStringLiteral("SEQNX") ||
                       type == QStringLiteral("SEQ") || (type == QStringLiteral("VOICE") && !SoundManager.MuteOfVoice());
    // A muted voice is still checked for missing or empty data, so its absence is reported even
    // though nothing would be heard.
    if (!SoundUsable(FileName, data, unreadable, plays, place))
        return false;
    if (type == QStringLiteral("BGM")) {
        SetFilePath(QStringLiteral("sound-bgm"), FileName);
        SoundManager.Play_Background(nullptr, 0, {}, 0, FINT, FOUT, IsLoop);
        SoundManager.Play_BackgroundBytes(data, OnCallBackBGM, 0, FINT, FOUT, IsLoop);
    } else if (type == QStringLiteral("VOICE")) {
        // Muted counts as success, but the file path is not recorded and OnSyncVoice is not
        // called.
        if (SoundManager.MuteOfVoice())
            return true;
        double gain = 1;
        bool autoLevel = true;
        VoiceVolumeOf(FileName, gain, autoLevel);
        // Held in a local so that the raw pointer passed below stays valid for the whole call.
        const auto comp = VoiceCompOf(FileName);
        SetFilePath(QStringLiteral("sound-voice"), FileName);
        SoundManager.Play_VoiceBytes(data, gain, comp.get(), OnCallBackSound, 0, autoLevel);
        if (SyncVoiceFlag() && OnSyncVoice)
            OnSyncVoice();
    } else if (type == QStringLiteral("SE")) {
        SetFilePath(QStringLiteral("sound-se1"), FileName);
        SoundManager.Play_SEBytes(data, FDELAY, {}, 0);
    } else if (type == QStringLiteral("SEQNX")) {
        // The next effect of a chain reports its end too, or the chain stops after it.
        SetFilePath(QStringLiteral("sound-se1"), FileName);
        // Shares the file path slot of SE, while SEQ has its own. Both pass the chain callback and
        // a delay of 0 instead of FDELAY.
        SoundManager.Play_SEBytes(data, 0, OnCallBackChainSound, 0);
    } else if (type == QStringLiteral("SEQ")) {
        SetFilePath(QStringLiteral("sound-se2"), FileName);
        SoundManager.Play_SEBytes(data, 0, OnCallBackChainSound, 0);
    }
    return true;
}

QStringList OpeningScanList(const QStringList& scenario, const std::function<bool(const QString&)>& isMember,
                            const QStringList& allMembers)
{
    // The set drops repeated names and gives the result in sorted order.
    std::set<QString> list;
    static const QRegularExpression quoted(QStringLiteral("'(.+?)'"));
    static const QRegularExpression dialogue(QStringLiteral("^(.+)\u300C(.+)\u300D"));
    static const QRegularExpression iface(
        QStringLiteral("^(TXT_.+\\.png|item.+\\.png|icon_.+\\.png|.+\\.ini|.+\\.pas|On.+\\.wav)$"));
    // Index of the last line to scan. With an empty scenario the loop does not run, and just the
    // interface members are returned.
    qsizetype limit = scenario.size() - 1;
    for (qsizetype i = 0; i < scenario.size(); ++i) {
        const QString& line = scenario[i];
        // Names are taken before the stop tests, so the stopping line still contributes. The lazy
        // match splits 'a.png','b.png' into two names.
        for (auto it = quoted.globalMatch(line); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (isMember(name))
                list.insert(name);
        }
        if (i == limit)
            break;
        // The first spoken line, a name followed by text in corner brackets, ends the scan. A line
        // containing "//" does not count as one.
        if (!line.contains(QStringLiteral("//")) && dialogue.match(line).hasMatch())
            break;
        // A marker at index 40 moves the limit to 290, or to 199 in a scenario of 200 lines. A
        // later marker within reach moves it again, counted from its own line.
        if (line == QStringLiteral(";SCRIPT_BEGIN:"))
            limit = std::min(i + 250, scenario.size() - 1);
    }
    for (const auto& m : allMembers)
        if (iface.match(m).hasMatch())
            list.insert(m);
    return QStringList(list.begin(), list.end());
}

TStartupData LoadStartupData(services::TVeskStore& store, const QString& scriptPath,
                             const std::function<void()>& showLoadingScreen, const TVeskStoreLoaderLogEvent& log)
{
    TStartupData d;
    const QString scriptName = QFileInfo(scriptPath).fileName();
    // Requested ahead of the rest, so these two come before the loading screen and the longer
    // cache list.
    const QStringList first{scriptName, QStringLiteral("makerscreen.png")};
    store.ExtractCache(&first);
    const auto lines = [](const QString& text) { return text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))); };
    QStringList scan;
    // A failure is kept in d.Error and does not stop the function: the scan stays empty, and the
    // caching and the .ini members still follow. The caller has to look at Error.
    if (!store.HasInnerFile(scriptName)) {
        d.Error = QFileInfo(store.FileName()).fileName() + QStringLiteral(": no member ") + scriptName;
    } else if (const services::TStoreBuffer bytes = store.ExtractBytes(scriptName, true); !bytes) {
        d.Error = store.LastError();
        if (d.Error.isEmpty())
            d.Error = QFileInfo(store.FileName()).fileName() + QStringLiteral(": cannot read ") + scriptName;
    } else {
        scan = SplitScenarioText(*bytes); // UTF-16 by its mark, else UTF-8; lines split as `lines` does
        d.ScenarioFaults = ScenarioTextFaultLines(*bytes, scriptName);
    }
    if (showLoadingScreen)
        showLoadingScreen();
    const QStringList cacheList = OpeningScanList(
        scan, [&store](const QString& n) { return store.HasInnerFile(n); }, store.InnerFiles());
    store.ExtractCache(&cacheList);
    store.MemoryStorming(QStringLiteral("\\.(png|jpg|wav|ini|pas)$"), 2, 300, QString());

    d.Scenario = scan;
    auto text = [&](const char* member) -> QStringList {
        const QString m = QString::fromLatin1(member);
        if (!store.HasInnerFile(m))
            return {};
        QStringList l = lines(store.Extract(m, true));
        // A final line end leaves one empty element after the split: "a\nb\n" becomes a and b.
        // Further blank lines at the end are kept.
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    };
    d.BaseSurfaces = text("CHARS.ini");
    d.VolumeMapping = text("VOLUME.ini");
    QStringList skipped;
    // A missing member gives an empty list, which ParseVoiceComp turns into an empty table with
    // nothing skipped.
    d.VoiceComp = ParseVoiceComp(text("VOICECOMP.ini"), &skipped);
    if (log)
        for (const auto& s : skipped)
            log(QStringLiteral("VOICECOMP.ini line skipped: ") + s, false);
    if (store.HasInnerFile(QStringLiteral("CGMODE.ini")))
        d.GalleryDefines = store.Extract(QStringLiteral("CGMODE.ini"), true);
    d.AcceptCharacters = text("CGACCEPTCHAR.ini");
    return d;
}

} // namespace vesk::player
