// Executor (main thread): the dispatcher of the picture, sound, menu and screen
// codes, and the pop-up, choice buttons, panels, ending roll, loading screen
// and gallery.
#include "player/game_functions.h"
#include "player/gallery_source.h"

#include "services/common/conversions.h"

#include <cmath>
#include <memory>

namespace vesk::player {

// Returns true when the record is finished on return and its sender can be answered at once; false
// means the answer comes later through FinishLater. Only sound, the animation layer and the
// loading screen can take the second way, so only they are handed FinishLater. A code without a
// case counts as done, so an unknown record cannot hold up its sender.
bool TGameFunctions::Execute(const TSyncData& Data, const std::function<void()>& FinishLater)
{
    try {
        switch (Data.Data0) {
        case scBackground:
            ExecBackground(Data);
            return true;
        case scTransitionOff:
            if (FStage)
                FStage->EnableScreenTransitions(false);
            return true;
        case scBackgroundNow:
            ExecBackgroundNow(Data);
            return true;
        case scInform:
            ExecInform(Data);
            return true;
        case scMenuShow:
            ExecMenuShow(Data);
            return true;
        case scMenuClear:
            ExecMenuClear();
            return true;
        case scCharacter:
            ExecCharacter(Data);
            return true;
        case scSound:
            return ExecSound(Data, FinishLater);
        case scLoadPanel:
            if (FStage)
                FStage->ShowLoadPanel();
            return true;
        case scSideImage:
            ExecSideImage(Data);
            return true;
        case scAnimeLayer:
            return ExecAnimeLayer(Data, FinishLater);
        case scEndingRoll:
            ExecEndingRoll(Data);
            return true;
        case scLoadingScreen:
            return ExecLoadingScreen(Data, FinishLater);
        case scFillColor:
            ExecFillColor(Data);
            return true;
        case scDebugRefresh:
            if (FStage)
                FStage->DebugRefresh();
            return true;
        case scGallery:
            ExecGallery(Data);
            return true;
        default:
            return true;
        }
    } catch (const std::exception& e) {
        // A bad record is reported and answered; the game goes on.
        Log(QString::fromUtf8(e.what()));
        // What the handler did before it threw stays done. False here would leave the sender
        // waiting for a FinishLater that the failed handler may never have passed on.
        return true;
    }
}

void TGameFunctions::ExecInform(const TSyncData& d)
{
    if (FMainView)
        FMainView->Energy_Change(2, 4, 3); // the pop-up's fade-out lasts 4 s
    if (FStage)
        FStage->ShowInform(d.Data1);
}

// Data1 holds one choice per line as "text=value", Data2 the vertical offset in stage units, taken
// as 0 when it is not a number. Without a stage the buttons are still built, from an 800 x 600
// layout, but shown nowhere.
void TGameFunctions::ExecMenuShow(const TSyncData& d)
{
    if (FMainView)
        FMainView->Energy_Change(2, -1, -1);
    QStringList lines = d.Data1.split(u'\n');
    // Text that ends in a line break splits into one entry too many: "Yes=1\nNo=2\n" gives three,
    // the last empty. It must go before n is taken, or the spacing would be worked out for three
    // buttons.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool ok = false;
    int offset = d.Data2.trimmed().toInt(&ok);
    if (!ok)
        offset = 0;
    std::vector<TMenuButton> buttons;
    const double stageH = FStage ? FStage->StageHeight() : 600;
    const double windowH = FStage ? FStage->TextWindowHeight() : 205;
    const double stageW = FStage ? FStage->BackgroundSize().width() : 800;
    const auto n = static_cast<double>(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The value is a number and has no "=": split at the last one, so a text may hold "=".
        const qsizetype eq = line.lastIndexOf(u'=');
        const QString text = eq < 0 ? line : line.left(eq);
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        // A line without text makes no button but still counts in i and n, so it leaves a gap and
        // the other buttons keep their places.
        if (text.isEmpty())
            continue;
        TMenuButton b;
        b.Text = text;
        b.Value = value;
        b.X = (stageW - 450) / 2;
        // The lines share the height above the text window evenly. With a stage of 600, a window
        // of 205 and two lines, the step is (600 - 205 - 170) / 2 = 112.5, so at offset 0 the
        // buttons stand at 130 and 242.5. With no lines n is 0, but the loop does not run.
        b.Y = offset + 130 + static_cast<double>(i) * (stageH - windowH - 170) / n;
        buttons.push_back(b);
    }
    if (FStage)
        FStage->ShowMenu(buttons);
    // A choice needs the player's answer, so skipping ends here; a menu that came out without
    // buttons lets it go on.
    if (!buttons.empty() && Skipping())
        if (auto p = Player())
            p->SkipAbort();
}

void TGameFunctions::ExecMenuClear()
{
    if (FMainView)
        FMainView->Energy_Change(3, -1, -1);
    if (FStage)
        FStage->ClearMenu();
}

// Data1 is the step number of the roll and Data2 the picture or music file for the steps that need
// one. Each step is answered at once, even when its music is still being read.
void TGameFunctions::ExecEndingRoll(const TSyncData& d)
{
    bool ok = false;
    const int step = d.Data1.trimmed().toInt(&ok);
    // The steps below use FStage without testing it again, so this return must stay ahead of them.
    if (!ok || !FStage)
        return;
    switch (step) {
    case 0:
        FStage->EndingEnd();
        // Only a moved bar changes the saved music volume: the frame set the
        // volume from the bar, which stands 1.5 dB above the saved value.
        if (FSound && FStage->EndingBarMoved()) {
            // Ten to the power 0.15 is 1.5 dB, about 1.41. A saved volume of 0.5 puts the bar at
            // -1.51 dB, which the frame turns into about 0.71; dividing by 1.41 gives 0.5 again.
            FSound->SetVolumeBGM(FSound->VolumeOfBGM() / std::pow(10.0, 0.15));
            FSound->SetMuteBGM(false);
        }
        break;
    case 1: {
        double bar = 0;
        bool mute = false;
        if (FSound) {
            const double v = FSound->VolumeOfBGM();
            // The bar runs from -16 to 0 dB. Full volume would give +1.5 and is capped at 0; a
            // volume of 0 has no logarithm and takes the lowest place. A small one such as 0.01
            // gives -18.5 and is raised to -16 in the call below.
            bar = v > 0 ? std::min(0.0, 10 * std::log10(v) + 1.5) : -16;
            mute = FSound->MuteOfBGM();
        }
        FStage->EndingStart(std::max(-16.0, bar), mute);
        break;
    }
    case 2: {
        const QImage image = LoadImage(d.Data2, false);
        if (!image.isNull())
            FStage->EndingBackground(image);
        break;
    }
    case 3:
        FBGMFinishFlag = false;
        StartSound(QStringLiteral("BGM"), d.Data2, 5, 5, false, 0, {}, {});
        break;
    case 4:
        if (FSound)
            FSound->Play_Background(nullptr, 0, {}, 0, 5, 5, true);
        break;
    case 5: {
        const QImage image = LoadImage(d.Data2, false);
        // The roll is given 5 less than the length of the music, so 120 becomes 115. Without a
        // sound manager the length is -1, and the lower limit of 1 applies.
        const double length = FSound ? FSound->Query_Background_Length() : -1;
        if (!image.isNull())
            FStage->EndingStaffRoll(image, std::max(1.0, length - 5));
        break;
    }
    case 6:
        if (FSound)
            FSound->Play_Background(nullptr, 0, {}, 0, 0.5, 1, true);
        FStage->EndingStopStaff();
        break;
    default:
        break;
    }
}

bool TGameFunctions::ExecLoadingScreen(const TSyncData& d, const std::function<void()>& finishLater)
{
    if (!FStage)
        return true;
    const QString word = d.Data1.toUpper();
    if (word.isEmpty() || word == QStringLiteral("IN")) {
        // A story need not have a maker's picture; one it has that cannot be read is told.
        QImage image;
        if (FLoader)
            FLoader->LoadExactImage(image, QStringLiteral("makerscreen.png"), true);
        FStage->ShowLoadingScreen(image);
    } else if (word == QStringLiteral("OUT")) {
        // Answered when the frame is gone: the first line must not type
        // under the fading "Now Loading...".
        enum { kPending, kHiddenAtOnce, kLater };
        // Shared with the callback, which may run inside HideLoadingScreen or long after this
        // method has returned. The state tells the two apart, so that the record is answered by
        // the return value or by finishLater, but not by both.
        auto state = std::make_shared<int>(kPending);
        FStage->HideLoadingScreen([state, finishLater] {
            if (*state == kLater) {
                if (finishLater)
                    finishLater();
            } else {
                *state = kHiddenAtOnce;
            }
        });
        // Still pending here means the frame is fading: the callback then finds kLater and sends
        // the answer itself.
        if (*state == kHiddenAtOnce)
            return true;
        *state = kLater;
        return false;
    }
    return true;
}

void TGameFunctions::ExecGallery(const TSyncData& d)
{
    TGalleryData data;
    TMemIniFile defs;
    {
        // Only the copies are made under the lock; parsing the sections and asking the archive for
        // each file happen after it is released.
        std::lock_guard lock(FLock);
        defs.SetStrings(FGalleryDefineList.GetStrings());
        data.AcceptCharacters = FAcceptCharacters;
    }
    for (const auto& section : defs.ReadSections()) {
        TGalleryItem item;
        const QString file = defs.ReadString(section, QStringLiteral("File"), QString());
        const QString type = defs.ReadString(section, QStringLiteral("Type"), QStringLiteral("Image"));
        item.FileName = file;
        item.Title = section;
        // A section without a Type counts as a picture; a type that is neither Image nor Music
        // gets -1.
        item.ResType = type.compare(QStringLiteral("Image"), Qt::CaseInsensitive) == 0   ? 0
                       : type.compare(QStringLiteral("Music"), Qt::CaseInsensitive) == 0 ? 1
                                                                                         : -1;
        // A section whose file the archive lacks keeps its place, marked not
        // valid: the gallery shows such a picture locked and says why.
        item.Valid = FStore && !file.isEmpty() && FStore->HasInnerFile(file);
        // Accept needs both the file in the archive and its name in the resource trace, where the
        // picture handlers enter what the story has shown.
        item.Accept = item.Valid && FResourceTraceData.Contains(file);
        data.Items.push_back(item);
    }
    data.ResourceTrace = FResourceTraceData.Names();
    if (FLoader) {
        // The gallery data may outlive this object, so it holds only a weak reference: it does not
        // keep the object alive, and a log line that comes too late is dropped.
        std::weak_ptr<TGameFunctions> weak = weak_from_this();
        data.Source = std::make_shared<TLoaderGallerySource>(
            std::weak_ptr<void>(weak), FLoader.get(), FSound, [weak](const QString& line) {
                if (auto g = weak.lock())
                    g->Log(line);
            });
    }
    if (FStage) {
        data.Background = LoadImage(d.Data1, false);
        FStage->ShowGallery(std::move(data));
    }
}

} // namespace vesk::player
