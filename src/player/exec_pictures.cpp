// Executor (main thread): background, character layers, side picture and the
// animation layer. The snapshot keeps what they show.
#include "player/game_functions.h"

#include "services/common/conversions.h"
#include "services/common/process_flags.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <cmath>

#include <stdexcept>

namespace vesk::player {

namespace {

// "$AARRGGBB", "#RRGGBB" or a colour name ("claWhite", "white").
QColor ColorOf(const QString& text)
{
    // The "$" form carries alpha in its first two digits: "$80FF0000" is half-transparent red, and
    // "$FF0000" has alpha 0. The "cla" prefix is cut before the test for "Null", so "claNull" and
    // "null" both give transparent. Text that cannot be read gives an invalid colour.
    QString t = text.trimmed();
    if (t.startsWith(u'$')) {
        bool ok = false;
        const uint v = t.mid(1).toUInt(&ok, 16);
        return ok ? QColor::fromRgba(v) : QColor();
    }
    if (t.startsWith(QStringLiteral("cla"), Qt::CaseInsensitive))
        t = t.mid(3);
    if (t.compare(QStringLiteral("Null"), Qt::CaseInsensitive) == 0)
        return QColor(Qt::transparent);
    return QColor::fromString(t);
}

// For a value the record cannot do without: the exception ends the handler, and Execute logs it
// and answers the record.
bool BoolOrThrow(const QString& s)
{
    bool v = false;
    if (!TryTextToBool(s, v))
        throw std::invalid_argument("'" + s.toStdString() + "' is not a valid boolean value");
    return v;
}

// For optional parameters: missing sense falls back to true without a report. Unlike BoolOrThrow,
// it ignores blanks around the text.
bool BoolOrTrue(const QString& s)
{
    bool v = true;
    return TryTextToBool(s.trimmed(), v) ? v : true;
}

} // namespace

// Gives a null image when there is no loader, so callers test isNull before they replace what is
// on the stage.
QImage TGameFunctions::LoadImage(const QString& name, bool faulttolerant)
{
    QImage img;
    if (FLoader)
        FLoader->LoadImageFromArc(img, name, faulttolerant);
    return img;
}

// Data1 is a picture name, or a colour when Data3 is "MAT"; Data2 is the transition as
// "kind:seconds". The snapshot is written first, so it follows the story even when there is no
// stage or the picture cannot be loaded; in the latter case the old background stays on view.
void TGameFunctions::ExecBackground(const TSyncData& d)
{
    auto p = Player();
    if (p)
        p->WithSaveData([&](TMemIniFile& ini) {
            ini.WriteString(QStringLiteral("Background"), QStringLiteral("Type"), d.Data3);
            ini.WriteString(QStringLiteral("Background"), QStringLiteral("Paint"), d.Data1);
        });
    if (!FStage)
        return;
    QImage image;
    if (d.Data3 == QStringLiteral("MAT")) {
        image = QImage(FStage->BackgroundSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(ColorOf(d.Data1));
    } else {
        image = LoadImage(d.Data1, false);
    }
    FStage->EnableScreenTransitions(false);
    // In these graphics modes, or under the novel view, the picture is changed at once and Data2
    // is not looked at.
    if (GraphicsMode == 2 || GraphicsMode == 3 || FStage->NovelStyleVisible()) {
        if (!image.isNull())
            FStage->SetBackground(image);
    } else {
        const QStringList parts = d.Data2.split(u':');
        QString kind = QStringLiteral("FADE");
        double seconds = 1;
        if (!d.Data2.isEmpty())
            kind = parts[0].toUpper();
        // "blur:2.5" gives BLUR over 2.5 seconds; "blur" alone, or a time that is not a number,
        // gives 1 second. Empty Data2 keeps FADE over 1 second.
        if (parts.size() == 2 && !TryStrToFloat(QStringView(parts[1]).trimmed(), seconds))
            seconds = 1;
        static const QStringList kinds{QStringLiteral("BLUR"), QStringLiteral("BLIND"), QStringLiteral("CIRCLE"),
                                       QStringLiteral("DISSOLVE"), QStringLiteral("FADE")};
        // An unknown kind (or more than one ":") shows the picture at once.
        if (parts.size() > 2 || !kinds.contains(kind)) {
            if (!image.isNull())
                FStage->SetBackground(image);
        } else if (!image.isNull()) {
            if (FMainView)
                FMainView->Energy_Change(1, seconds, 3);
            FStage->StartBackgroundTransition(kind, seconds, image);
        }
    }
    if (!Skipping())
        FStage->FadeOutNovelView(1);
}

void TGameFunctions::ExecBackgroundNow(const TSyncData& d)
{
    const QString base = d.Data1.section(u':', 0, 0);
    // The archive decides between picture and colour, as the record does not say which it is. Only
    // the part before the first ":" is looked up, while the whole text is saved and passed to the
    // loader.
    const bool member = FStore && FStore->HasInnerFile(base);
    if (auto p = Player())
        p->WithSaveData([&](TMemIniFile& ini) {
            ini.WriteString(QStringLiteral("Background"), QStringLiteral("Type"), member ? QStringLiteral("IMG") : QStringLiteral("MAT"));
            ini.WriteString(QStringLiteral("Background"), QStringLiteral("Paint"), d.Data1);
        });
    if (!FStage)
        return;
    if (!member) {
        // Other text that names no archive member leaves the background as it was, though the
        // snapshot has it as "MAT".
        if (d.Data1.startsWith(u'$') || d.Data1.startsWith(QStringLiteral("cla"))) {
            QImage image(FStage->BackgroundSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(ColorOf(base));
            FStage->SetBackground(image);
        }
    } else {
        const QImage image = LoadImage(d.Data1, false);
        if (!image.isNull())
            FStage->SetBackground(image);
    }
    FStage->EnableScreenTransitions(false);
}

void TGameFunctions::ExecFillColor(const TSyncData& d)
{
    if (FStage)
        FStage->FillColor(ColorOf(d.Data1));
}

void TGameFunctions::ExecSideImage(const TSyncData& d)
{
    // Traced before the stage is tested, so the gallery can unlock the picture even if it was not
    // drawn.
    FResourceTraceData.Add(d.Data1);
    if (!FStage)
        return;
    const QImage image = LoadImage(d.Data1, false);
    FStage->ShowSideImage(image, !(GraphicsMode == 2 || GraphicsMode == 3));
}

// Data1 names the layer and Data2 the picture, or a word that clears it. FLayerTag holds what the
// layer shows now and is emptied by a clear; FAnimTag keeps the last picture shown even after one.
// So the first picture on a layer appears at once, a second cross-fades, and one that follows a
// clear fades in.
void TGameFunctions::ExecCharacter(const TSyncData& d)
{
    if (FMainView)
        FMainView->Energy_Change(1, 10, 3);
    FResourceTraceData.Add(d.Data2);
    // Any name other than Char2 or Char3 means layer 1.
    int layer = 1;
    if (d.Data1.compare(QStringLiteral("Char2"), Qt::CaseInsensitive) == 0)
        layer = 2;
    else if (d.Data1.compare(QStringLiteral("Char3"), Qt::CaseInsensitive) == 0)
        layer = 3;
    const int i = layer - 1;
    const bool skipping = Skipping();
    // Read before the fade-out below can start, so a picture that arrives under the novel view is
    // not animated.
    const bool novel = FStage && FStage->NovelStyleVisible();
    // Must come before FLayerTag is overwritten: the novel view gives way only when a layer that
    // was empty gets something.
    if (FStage && FLayerTag[i].isEmpty() && !d.Data2.isEmpty() && !skipping)
        FStage->FadeOutNovelView(0.5);
    FLayerTag[i] = d.Data2;
    const bool animated = GraphicsMode != 2 && !skipping && !novel && !FAnimTag[i].isEmpty();
    const QString lower = d.Data2.toLower();
    const bool clear = d.Data2.isEmpty() || lower == QStringLiteral("clear") || lower == QStringLiteral("c") ||
                       lower == QStringLiteral("reset");
    auto p = Player();
    if (clear) {
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(d.Data1, QStringLiteral("Paint"), QString()); });
        if (FStage) {
            // The short form "c" clears at once; "clear", "reset" and an empty name fade when
            // animation is allowed. A fade on a layer that is already invisible is left out.
            const bool fade = animated && lower != QStringLiteral("c");
            if (!fade || FStage->CharacterOpacity(layer) > 0)
                FStage->ClearCharacter(layer, fade);
        }
        FLayerTag[i].clear();
        return;
    }
    if (p)
        p->WithSaveData([&](TMemIniFile& ini) { ini.WriteString(d.Data1, QStringLiteral("Paint"), d.Data2); });
    if (FStage) {
        QImage image;
        if (FLoader)
            FLoader->LoadCharactorFromArc(image, d.Data2, FStage->CharacterSize(layer), QStringLiteral("ImgChar%1").arg(layer),
                                          true);
        TCharChange change = TCharChange::Immediate;
        if (animated)
            change = FStage->CharacterOpacity(layer) > 0 ? TCharChange::CrossFade : TCharChange::FadeIn;
        FStage->ShowCharacter(layer, image, change);
    }
    FAnimTag[i] = d.Data2;
}

// Data1 says show or hide, Data2 is the source, Data3 its parameters and Data4 may be "RESTORE"
// for a replay. When hiding, Data2 may be "RESTORE" instead. An unreadable Data1 throws here,
// before the layer or the snapshot has changed.
bool TGameFunctions::ExecAnimeLayer(const TSyncData& d, const std::function<void()>& finishLater)
{
    const bool show = BoolOrThrow(d.Data1);
    auto p = Player();
    if (!show) {
        if (FStage)
            FStage->HideAnimeLayer(d.Data2.compare(QStringLiteral("RESTORE"), Qt::CaseInsensitive) == 0);
        if (FLoader && FAnimeID != 0) {
            // Taking the id and setting 0 is one step. An end call from the hidden run then finds
            // another value than its own and does not remove the file a second time.
            FStore->TemporaryCleanup(static_cast<uint32_t>(FAnimeID.exchange(0)));
        }
        if (p)
            p->WithSaveData([&](TMemIniFile& ini) {
                ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Visible"), false);
                ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Source"), QString());
                ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Param"), QString());
                ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Loop"), false);
            });
        return true;
    }
    // "320x240,2,false,true" splits into cell width 320, height 240, duration 2, no loop and high
    // speed. Videos use the same places but read only the fourth, the loop.
    static const QRegularExpression seps(QStringLiteral("[x*,]"));
    const QStringList parts = d.Data3.split(seps);
    const QString ext = QFileInfo(d.Data2).suffix().toLower();
    const bool sheet = ext == QStringLiteral("jpg") || ext == QStringLiteral("gif") || ext == QStringLiteral("png");
    // Looping unless told otherwise, so a record whose parameters break off early is answered at
    // once.
    bool loop = true;
    bool started = false;
    // A non-looping run answers when it ends; the view calls onEnd once.
    auto onEnd = std::make_shared<std::function<void()>>(finishLater);
    // The run that ends by itself leaves nothing behind: the save's entry says
    // the layer is gone (a load must not bring it back) and its temporary
    // video file is removed, unless a newer run has taken the layer.
    auto animeId = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<TGameFunctions> weakSelf = weak_from_this();
    auto endCall = [onEnd, animeId, weakSelf, source = d.Data2] {
        if (auto self = weakSelf.lock()) {
            if (auto pl = self->Player())
                pl->WithSaveData([&](TMemIniFile& ini) {
                    // Another source in the entry means a newer animation has been recorded, and
                    // its entry must stay.
                    if (ini.ReadString(QStringLiteral("AnimeLayer"), QStringLiteral("Source"), QString()) != source)
                        return;
                    ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Visible"), false);
                    ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Source"), QString());
                    ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Param"), QString());
                    ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Loop"), false);
                });
            int id = animeId->load();
            // Succeeds only while this run's file is still the current one. On failure the
            // exchange overwrites id, which is why it works on a local copy.
            if (id != 0 && self->FStore && self->FAnimeID.compare_exchange_strong(id, 0))
                self->FStore->TemporaryCleanup(static_cast<uint32_t>(id));
        }
        if (*onEnd) {
            // Emptied before the call, so a second end call finds nothing to answer.
            auto f = std::move(*onEnd);
            *onEnd = nullptr;
            f();
        }
    };
    if (parts.size() >= 2) {
        if (sheet) {
            FAnimeID = 0;
            const QImage strip = LoadImage(d.Data2, false);
            int cw = 0, ch = 0;
            double duration = 1;
            bool highSpeed = true;
            // Caught here and not in Execute, so the snapshot is still written below. A bad cell
            // size leaves nothing to show; a bad duration is met after the size is set, so the
            // sheet still runs, and loops because the later parts are not read.
            try {
                bool ok1 = false, ok2 = false;
                cw = parts[0].trimmed().toInt(&ok1);
                ch = parts[1].trimmed().toInt(&ok2);
                if (!ok1 || !ok2 || cw <= 0 || ch <= 0)
                    throw std::invalid_argument("'" + d.Data3.toStdString() + "' is not a valid cell size");
                if (parts.size() >= 3 && !TryStrToFloat(QStringView(parts[2]).trimmed(), duration))
                    throw std::invalid_argument("'" + parts[2].toStdString() + "' is not a valid floating point value");
                if (parts.size() >= 4)
                    loop = BoolOrTrue(parts[3]);
                if (parts.size() >= 5)
                    highSpeed = BoolOrTrue(parts[4]);
            } catch (const std::exception& e) {
                Log(QString::fromUtf8(e.what()));
            }
            if (FStage && cw > 0 && ch > 0 && !strip.isNull()) {
                // The view gets columns and rows, not the cell size: a strip of 1280 x 480 with
                // cells of 320 x 240 makes 4 by 2. A remainder is dropped.
                FStage->ShowSpriteAnime(strip, strip.width() / cw, strip.height() / ch, duration, loop, highSpeed, endCall);
                started = true;
            }
        } else {
            if (parts.size() >= 4)
                loop = BoolOrTrue(parts[3]);
            if (FStore && FStage) {
                // The time of day in milliseconds sets apart two extractions of one source, and
                // the hash turns its path into a plain file name. The suffix is kept.
                const QByteArray md5 =
                    QCryptographicHash::hash(d.Data2.toUtf8(), QCryptographicHash::Md5).toHex().toLower();
                const QString wanted = QString::fromLatin1(md5) + QString::number(QTime::currentTime().msecsSinceStartOfDay()) +
                                       u'.' + QFileInfo(d.Data2).suffix();
                QString written;
                const uint32_t id = FStore->TemporaryExtract(d.Data2, wanted, &written);
                if (id != 0) {
                    // Both ids are set before the video starts, so that its end call can already
                    // find the file to remove.
                    FAnimeID = static_cast<int>(id);
                    *animeId = static_cast<int>(id);
                    FStage->ShowVideoAnime(written, loop, endCall);
                    started = true;
                } else {
                    Log(QStringLiteral("MovieFile Loading-error: ") + d.Data2);
                }
            }
        }
    }
    if (p)
        p->WithSaveData([&](TMemIniFile& ini) {
            ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Visible"), true);
            ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Source"), d.Data2);
            ini.WriteString(QStringLiteral("AnimeLayer"), QStringLiteral("Param"), d.Data3);
            ini.WriteBool(QStringLiteral("AnimeLayer"), QStringLiteral("Loop"), loop);
        });
    // Nothing runs, it loops, or it is replayed: answer now, so that no sender
    // waits for an animation that never ends.
    if (!started || loop || d.Data4.compare(QStringLiteral("RESTORE"), Qt::CaseInsensitive) == 0) {
        *onEnd = nullptr;
        // With onEnd emptied, a replayed run that ends later still clears its entry and its file
        // but sends no second answer.
        return true;
    }
    // A single run is under way: endCall sends the answer when the view reports its end.
    return false;
}

} // namespace vesk::player
