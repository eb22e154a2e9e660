// The first run of a play thread: menu bar, global data, the archive's text
// window layout and the player's stored settings.
#include "ui/first_run.h"
#include "ui/fonts.h"
#include "ui/gallery.h"

#include "player/play_thread.h"
#include "services/common/image_decode.h"
#include "services/common/ini_file.h"
#include "services/common/process_flags.h"
#include "services/sysutils/graphics_check.h"
#include "ui/frames.h"
#include "ui/veskwin.h"
#include "ui/view_geometry.h"

#include <QDir>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

namespace vesk::ui {

namespace {

const QString kWindow = QStringLiteral("Window");
const QString kFont = QStringLiteral("Font");
const QString kVolume = QStringLiteral("Volume");
const QString kVolMute = QStringLiteral("VolMute");
const QString kPerformance = QStringLiteral("Performance");
const QString kCustomize = QStringLiteral("Customize");
// These three names serve twice: as keys in "settings.ini" and as the channel names handed to
// SetSoundMute and SetSoundVolume. Changing one would both lose the stored values and send a
// different name to the sound callbacks.
const QString kBGM = QStringLiteral("BGM");
const QString kVOICE = QStringLiteral("VOICE");
const QString kSE = QStringLiteral("SE");

// Window positions beyond this are damage, not a screen.
constexpr double kPositionLimit = 1e6;

// Needed ahead of TRange::Clamp: a NaN fails both of its comparisons and would come out of the
// clamp unchanged.
double FiniteOr(double v, double def)
{
    return std::isfinite(v) ? v : def;
}

// Text that reads as NaN or infinity gives the default, then the range applies to either. With
// kVolumeRange a stored 5 becomes 0 and -40 becomes -15.
double ReadRanged(const TMemIniFile& ini, const QString& section, const QString& key, double def, TRange range)
{
    return range.Clamp(FiniteOr(ini.ReadFloat(section, key, def), def));
}

double PixelSize(const QFont& f)
{
    return FontPixels(f);
}

// A stored size as it is, fraction included, within the accepted range.
double ToPixels(double size)
{
    // A size that is not a number becomes 20; 3 becomes 6 and 250 becomes 200, while 20.5 stays
    // 20.5.
    return kFontSizeRange.Clamp(FiniteOr(size, 20));
}

// A layout value: the default when missing or not a number.
double LayoutFloat(const TMemIniFile& ini, const QString& section, const QString& key, double def)
{
    return FiniteOr(ini.ReadFloat(section, key, def), def);
}

// A negative size becomes 0; there is no upper limit here.
double LayoutSize(const TMemIniFile& ini, const QString& section, const QString& key, double def)
{
    return std::max(0.0, LayoutFloat(ini, section, key, def));
}

double LayoutOpacity(const TMemIniFile& ini, const QString& section, double def)
{
    return std::clamp(LayoutFloat(ini, section, QStringLiteral("Opacity"), def), 0.0, 1.0);
}

QPointF LayoutPos(const TMemIniFile& ini, const QString& section, int x, int y)
{
    return QPointF(ini.ReadInteger(section, QStringLiteral("Position.X"), x),
                   ini.ReadInteger(section, QStringLiteral("Position.Y"), y));
}

// The label's style is cleared, then bold set as given.
QFont WithStyle(QFont f, bool bold)
{
    f.setBold(bold);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    return f;
}

// The control keeps its present picture unless a file is named, the callback exists and succeeds,
// and the decoded image is not null.
void LoadFile(TStageImage* image, const TMemIniFile& ini, const QString& section,
              const std::function<bool(const QString&, QImage&)>& picture)
{
    const QString file = ini.ReadString(section, QStringLiteral("File"), QString());
    QImage img;
    if (!file.isEmpty() && picture && picture(file, img) && !img.isNull())
        image->SetBitmap(img);
}

// A picture of the main form by name; the frames' own pictures share names
// with the form's and belong to the frames.
TStageImage* FormPicture(const TVeskWin& w, const QString& name)
{
    // Names are not unique in the scene, so a match counts only after its whole chain of parents
    // has been walked without meeting one of the three frames. The first such match is returned,
    // or nullptr if there is none.
    for (QGraphicsItem* item : w.Scene()->items()) {
        auto* image = qobject_cast<TStageImage*>(item->toGraphicsObject());
        if (!image || image->objectName() != name)
            continue;
        bool inFrame = false;
        for (QGraphicsObject* p = image->parentObject(); p && !inFrame; p = p->parentObject())
            inFrame = qobject_cast<TFrameEnding*>(p) || qobject_cast<TFrameStarting*>(p) ||
                      qobject_cast<TFrameGallery*>(p);
        if (!inFrame)
            return image;
    }
    return nullptr;
}

} // namespace

// ---- "settings.ini" ----------------------------------------------------------------------

QPoint ReadWindowPos(const TMemIniFile& ini, QPoint fallback)
{
    // Left and Top are checked separately, so one damaged value does not discard the other. The
    // limit also keeps the number within int for the cast; 100.6 is rounded to 101 and 2000000
    // gives the fallback.
    auto read = [&](const QString& key, int def) {
        const double v = ini.ReadFloat(kWindow, key, def);
        return std::isfinite(v) && std::abs(v) < kPositionLimit ? static_cast<int>(std::nearbyint(v)) : def;
    };
    return QPoint(read(QStringLiteral("Left"), fallback.x()), read(QStringLiteral("Top"), fallback.y()));
}

// Builds a complete record without touching the window. A missing key takes its default from `d`
// or from the constants here, so an empty ini still gives usable settings. ApplyUserSettings puts
// the record to work.
TUserSettings ReadUserSettings(const TMemIniFile& ini, const TUserSettingsDefaults& d)
{
    TUserSettings s;
    s.WindowPos = ReadWindowPos(ini, d.WindowPos);
    // An empty family would leave the text to whatever the system picks.
    s.FontFamily = ini.ReadString(kFont, QStringLiteral("Family"), d.FontFamily).trimmed();
    // Checked after trimming, so a family of nothing but spaces also falls back.
    if (s.FontFamily.isEmpty())
        s.FontFamily = d.FontFamily;
    // The fallback size comes from the window's label and may itself lie outside the range, so it
    // is clamped too.
    s.FontSize = ReadRanged(ini, kFont, QStringLiteral("Size"), kFontSizeRange.Clamp(d.FontSize), kFontSizeRange);
    s.IsBold = ini.ReadBool(kFont, QStringLiteral("IsBold"), d.IsBold);

    TEnvControls& e = s.Env;
    e.TrackBGM = ReadRanged(ini, kVolume, kBGM, -8, kVolumeRange);
    e.TrackVoice = ReadRanged(ini, kVolume, kVOICE, -5, kVolumeRange);
    e.TrackSE = ReadRanged(ini, kVolume, kSE, -5, kVolumeRange);
    e.MuteBGM = ini.ReadBool(kVolMute, kBGM, false);
    e.MuteVoice = ini.ReadBool(kVolMute, kVOICE, false);
    e.MuteSE = ini.ReadBool(kVolMute, kSE, false);
    e.SwitchPerformance = ini.ReadBool(kPerformance, QStringLiteral("SafeMode"), d.SafeMode);
    s.FrameRateControl = ini.ReadBool(kPerformance, QStringLiteral("FrameRateControl"), false);
    e.TrackSpeed = ReadRanged(ini, kCustomize, QStringLiteral("TextSpeed"), 0.04422, kTextSpeedRange);
    e.TrackSkipSpeed = ReadRanged(ini, kCustomize, QStringLiteral("SkipSpeed"), 0.0136, kSkipSpeedRange);
    e.SwitchAlwaysEnableSkip = ini.ReadBool(kCustomize, QStringLiteral("AlwaysPaging"), false);
    e.SwitchVoiceTiming = ini.ReadBool(kCustomize, QStringLiteral("PagingWithVoices"), false);
    s.InnerWindowTransparency =
        ReadRanged(ini, kCustomize, QStringLiteral("InnerWindowTransparency"), 0.9, kTransparencyRange);
    s.VTextWindowTransparency =
        ReadRanged(ini, kCustomize, QStringLiteral("VTextWindowTransparency"), 1, kTransparencyRange);
    // The zoom is not pulled to the nearest accepted value: whatever ZoomAcceptable refuses
    // becomes 100.
    const int zoom = ini.ReadInteger(kCustomize, QStringLiteral("WindowScaling"), 100);
    s.WindowScaling = ZoomAcceptable(zoom) ? zoom : 100;
    s.FullScreen = ini.ReadBool(kCustomize, QStringLiteral("FullScreen"), false);
    // The two view flags are read independently and may contradict each other in an edited file.
    // ApplyUserSettings decides by ViewModeVNov, so with neither set the other view is used.
    s.ViewModeADV = ini.ReadBool(kCustomize, QStringLiteral("ViewModeADV"), true);
    s.ViewModeVNov = ini.ReadBool(kCustomize, QStringLiteral("ViewModeVNov"), false);
    return s;
}

void WriteWindowPos(TMemIniFile& ini, QPoint pos)
{
    ini.WriteFloat(kWindow, QStringLiteral("Left"), pos.x());
    ini.WriteFloat(kWindow, QStringLiteral("Top"), pos.y());
}

// The counterpart of ReadUserSettings: a section, key or value type changed here must be changed
// there as well, or the setting falls back to its default at the next start. Values are written as
// they stand, since the range checks are on the reading side.
void WriteUserSettings(TMemIniFile& ini, const TUserSettings& s)
{
    WriteWindowPos(ini, s.WindowPos);
    ini.WriteString(kFont, QStringLiteral("Family"), s.FontFamily);
    ini.WriteFloat(kFont, QStringLiteral("Size"), s.FontSize);
    ini.WriteBool(kFont, QStringLiteral("IsBold"), s.IsBold);
    const TEnvControls& e = s.Env;
    ini.WriteFloat(kVolume, kBGM, e.TrackBGM);
    ini.WriteFloat(kVolume, kVOICE, e.TrackVoice);
    ini.WriteFloat(kVolume, kSE, e.TrackSE);
    ini.WriteBool(kVolMute, kBGM, e.MuteBGM);
    ini.WriteBool(kVolMute, kVOICE, e.MuteVoice);
    ini.WriteBool(kVolMute, kSE, e.MuteSE);
    ini.WriteBool(kPerformance, QStringLiteral("SafeMode"), e.SwitchPerformance);
    ini.WriteBool(kPerformance, QStringLiteral("FrameRateControl"), s.FrameRateControl);
    ini.WriteFloat(kCustomize, QStringLiteral("TextSpeed"), e.TrackSpeed);
    ini.WriteFloat(kCustomize, QStringLiteral("SkipSpeed"), e.TrackSkipSpeed);
    ini.WriteBool(kCustomize, QStringLiteral("AlwaysPaging"), e.SwitchAlwaysEnableSkip);
    ini.WriteBool(kCustomize, QStringLiteral("PagingWithVoices"), e.SwitchVoiceTiming);
    ini.WriteFloat(kCustomize, QStringLiteral("InnerWindowTransparency"), s.InnerWindowTransparency);
    ini.WriteFloat(kCustomize, QStringLiteral("VTextWindowTransparency"), s.VTextWindowTransparency);
    ini.WriteInteger(kCustomize, QStringLiteral("WindowScaling"), s.WindowScaling);
    ini.WriteBool(kCustomize, QStringLiteral("FullScreen"), s.FullScreen);
    ini.WriteBool(kCustomize, QStringLiteral("ViewModeADV"), s.ViewModeADV);
    ini.WriteBool(kCustomize, QStringLiteral("ViewModeVNov"), s.ViewModeVNov);
}

// ---- "TXTWIN.ini" ------------------------------------------------------------------------

int ApplyTextWindowLayout(TVeskWin& w, const TMemIniFile& ini,
                          const std::function<bool(const QString&, QImage&)>& picture, int diffSize)
{
    // A section missing from the file leaves its control untouched, whereas a key missing from a
    // present section sets the default given here. The fixed names are tested first, and what
    // remains is looked up as a picture of the form.
    for (const QString& section : ini.ReadSections()) {
        if (section == QLatin1String("TextWindow")) {
            LoadFile(w.Image2, ini, section, picture);
            w.Image2->setPos(LayoutPos(ini, section, 0, 390));
            w.Image2->SetSize(LayoutSize(ini, section, QStringLiteral("Width"), 800),
                              LayoutSize(ini, section, QStringLiteral("Height"), 205));
        }
        else if (section == QLatin1String("NameLabel")) {
            // The name label's position is on the stage, as the text window's
            // is; here the label lives inside the window picture.
            const QPointF stage = LayoutPos(ini, section, 0, 390);
            // The mapping uses the parent's position at this moment, so a "TextWindow" section
            // earlier in the file already counts. With the window picture at (0, 390) directly on
            // the root and unscaled, a stage position of (10, 400) becomes (10, 10).
            QGraphicsItem* parent = w.Label2->parentItem();
            w.Label2->setPos(parent ? parent->mapFromItem(w.RootLayout, stage) : stage);
            QFont f = WithStyle(w.Label2->Font(), ini.ReadBool(section, QStringLiteral("Font.Bold"), false));
            SetFontPixels(f, ToPixels(LayoutFloat(ini, section, QStringLiteral("Font.Size"), 20)));
            w.Label2->SetFont(f);
            w.Label2->setOpacity(LayoutOpacity(ini, section, 1));
            w.Label2->SetAlignType(ini.ReadInteger(section, QStringLiteral("AlignType"), 1));
            w.Label2->SetSize(LayoutSize(ini, section, QStringLiteral("Width"), 145),
                              LayoutSize(ini, section, QStringLiteral("Height"), 41));
        }
        else if (section == QLatin1String("TextBox")) {
            w.Label1->setPos(LayoutPos(ini, section, 34, 72));
            // Only this section changes the difference; without it the caller's value is returned.
            // The label's own size is not set here, because ApplyUserSettings works it out from
            // the speaker's size plus this difference.
            diffSize = ini.ReadInteger(section, QStringLiteral("Font.DiffSize"), 0);
            w.Label1->setOpacity(LayoutOpacity(ini, section, 1));
            w.Label1->SetAlignType(ini.ReadInteger(section, QStringLiteral("AlignType"), 1));
            w.Label1->SetFont(
                WithStyle(w.Label1->Font(), ini.ReadBool(QStringLiteral("TextLabel"), QStringLiteral("Font.Bold"), false)));
            w.Label1->SetSize(LayoutSize(ini, section, QStringLiteral("Width"), 753),
                              LayoutSize(ini, section, QStringLiteral("Height"), 113));
        }
        else if (section == QLatin1String("Icon")) {
            TStageImage* icon = w.ImageCharIcon;
            icon->setPos(LayoutPos(ini, section, 8, 8));
            icon->setOpacity(LayoutOpacity(ini, section, 0.7));
            // The size has to be set before the origin point, which is taken from the bounding
            // rectangle. In the other order the icon would turn about the centre of its old size.
            icon->SetSize(LayoutSize(ini, section, QStringLiteral("Width"), 185),
                          LayoutSize(ini, section, QStringLiteral("Height"), 185));
            // Turned about its centre.
            icon->setTransformOriginPoint(icon->boundingRect().center());
            icon->setRotation(LayoutFloat(ini, section, QStringLiteral("Angle"), 0));
        }
        else if (section == QLatin1String("NextMarker")) {
            w.LayoutNextLabel->setPos(LayoutPos(ini, section, 728, 168));
            w.LayoutNextLabel->setOpacity(LayoutOpacity(ini, section, 0.8));
            // Sized before "NEXT" is placed, because that position uses the marker's width: a
            // marker 18 wide puts the label 42 to the right of the marker's left edge.
            w.ImageContinue->SetSize(LayoutSize(ini, section, QStringLiteral("Width"), 18),
                                     LayoutSize(ini, section, QStringLiteral("Height"), 18));
            // "NEXT" follows the marker on its right.
            w.Label17->setPos(w.ImageContinue->x() + w.ImageContinue->Width() + 24, w.ImageContinue->y());
            w.Label17->SetAlignType(1);
        }
        else if (TStageImage* image = FormPicture(w, section)) {
            // Any other picture of the window, by its name; other kinds are left alone.
            LoadFile(image, ini, section, picture);
            image->setPos(LayoutPos(ini, section, 0, 0));
            image->setOpacity(LayoutOpacity(ini, section, 1));
            // Width and height are judged separately: a missing value, one below 1 or one that is
            // not a number keeps the picture's current measure. A width of 0 therefore does not
            // hide the picture.
            const double width = LayoutFloat(ini, section, QStringLiteral("Width"), 0);
            const double height = LayoutFloat(ini, section, QStringLiteral("Height"), 0);
            image->SetSize(width >= 1 ? width : image->Width(), height >= 1 ? height : image->Height());
        }
    }
    return diffSize;
}

// ---- the window's part -------------------------------------------------------------------

bool TVeskWin::LoadTextWindowLayout()
{
    // Returns false when there is no archive access or no layout file; the controls and
    // FontDiffSize then stay as they were. True means that the file was found and applied, not
    // that its pictures could be loaded.
    if (!ArchiveMember)
        return false;
    const std::optional<QByteArray> bytes = ArchiveMember(QStringLiteral("TXTWIN.ini"));
    if (!bytes)
        return false;
    TMemIniFile ini;
    ini.LoadFromMemory(*bytes);
    FontDiffSize = ApplyTextWindowLayout(
        *this, ini,
        [this](const QString& name, QImage& img) {
            // When LoadExactImage is set, its answer is final; reading and decoding the archive
            // member here is done only without it.
            if (LoadExactImage)
                return LoadExactImage(name, img, false); // a picture the layout names and lacks is told
            const std::optional<QByteArray> data = ArchiveMember(name);
            return data && DecodeImage(*data, img);
        },
        FontDiffSize);
    return true;
}

// Reads the live labels, so it must run after LoadTextWindowLayout and before ApplyUserSettings
// changes the fonts. That way the layout's fonts become the defaults for keys the player's file
// lacks.
TUserSettingsDefaults TVeskWin::CurrentSettingsDefaults() const
{
    TUserSettingsDefaults d;
    d.WindowPos = WindowPos;
    d.FontFamily = Label1->Font().family();
    d.FontSize = PixelSize(Label2->Font());
    d.IsBold = Label1->Font().bold();
    // The safe default needs the probe's verdict.
    if (StartGraphicsProbe)
        StartGraphicsProbe();
    // DetectedGraphicsMode must be read after this wait, or the default could be taken from a mode
    // not yet determined. A mode of 2 turns the safe default on.
    WaitCompatibleCheck();
    d.SafeMode = DetectedGraphicsMode == 2;
    return d;
}

// Gathers the live state back into the record that ApplyUserSettings starts from.
TUserSettings TVeskWin::CollectUserSettings() const
{
    TUserSettings s;
    // In full screen pos() is not the windowed position, so the remembered one is used.
    s.WindowPos = FFullScreen ? WindowPos : pos();
    s.FontFamily = Label1->Font().family();
    // The speaker's size is stored, not the text's, which already contains FontDiffSize. With a
    // size of 20 and a difference of 2 the text is 22; storing 22 would make both labels grow by 2
    // at each start.
    s.FontSize = PixelSize(Label2->Font());
    s.IsBold = Label1->Font().bold();
    s.Env = Env;
    s.FrameRateControl = FEnableFrameRateControl;
    s.InnerWindowTransparency = Image2->opacity();
    s.VTextWindowTransparency = FVNovOpacity;
    s.WindowScaling = FZoom;
    s.FullScreen = FFullScreen;
    s.ViewModeADV = !FViewModeVNov;
    s.ViewModeVNov = FViewModeVNov;
    return s;
}

// Turns the stored record into window state: fonts first, then Env and the view, last the change
// handlers that pass the values on. The defaults are collected before the first change, since they
// come from the same labels.
void TVeskWin::ApplyUserSettings(const TMemIniFile& ini)
{
    const TUserSettings s = ReadUserSettings(ini, CurrentSettingsDefaults());

    // Fonts: the text stays "Font.DiffSize" larger than the speaker's name. The
    // setting only ever takes bold away from the layout's text label.
    const double nameSize = ToPixels(s.FontSize);
    QFont text = Label1->Font();
    text.setFamily(s.FontFamily);
    // The sum is clamped again: 20 with a difference of 4 gives 24, but 198 gives 200. At the ends
    // of the range the real difference can thus be smaller than FontDiffSize.
    SetFontPixels(text, ToPixels(nameSize + FontDiffSize));
    if (!s.IsBold)
        text.setBold(false);
    Label1->SetFont(text);
    QFont name = Label2->Font();
    SetFontPixels(name, nameSize);
    name.setFamily(text.family());
    Label2->SetFont(name);
    // Memo1 must have the new font before the play thread is told, because the call below passes
    // on Memo1's own font and measures.
    Memo1->setFont(text);
    if (FPlayThread)
        FPlayThread->SetTextAreaParam(Memo1->font(), Memo1->height(), Memo1->width());

    // Must come before the handlers at the end, which take no arguments and read their values from
    // Env.
    Env = s.Env;
    SetEnableFrameRateControl(s.FrameRateControl);
    Image2->setOpacity(s.InnerWindowTransparency);
    SetVNovBackgroundOpacity(s.VTextWindowTransparency);
    FZoom = s.WindowScaling;
    // Radio buttons: the novel view wins when both claim to be chosen.
    SetViewModeVNov(s.ViewModeVNov);

    // The stored zoom is already in FZoom, but it is carried out here only for a windowed start.
    if (s.FullScreen) {
        // Full screen once the game is ready (polled on the main thread).
        auto* waiter = new QTimer(this);
        waiter->setInterval(500);
        // Runs every 500 ms until the game is ready or the play thread is gone; both ways out
        // delete the timer. Since the window is its parent and the connection's context, the timer
        // cannot fire after the window is destroyed.
        connect(waiter, &QTimer::timeout, this, [this, waiter] {
            if (!FPlayThread) {
                waiter->deleteLater(); // the player ended first: nothing to switch
                return;
            }
            if (FPlayThread->GameReady()) {
                waiter->deleteLater();
                // The window may have gone to full screen by other means while the timer was
                // waiting.
                if (!FFullScreen)
                    SH_FULLSCREENExecute();
            }
        });
        waiter->start();
    }
    else if (FZoom != 100)
        SH_ZOOMINExecute(0);

    // Run even when the values are the defaults, because assigning Env alone tells the sound side
    // and the control nothing.
    MuteBGMSwitch();
    MuteVoiceSwitch();
    MuteSESwitch();
    TrackBGMChange();
    TrackVoiceChange();
    TrackSEChange();
    SwitchPerformanceSwitch();
    TrackSpeedChange();
    TrackSkipSpeedChange();
    SwitchAlwaysEnableSkipSwitch();
    // A stored voice timing differs from the switch's start state only when on.
    if (Env.SwitchVoiceTiming)
        SwitchVoiceTimingSwitch();
}

void TVeskWin::PlayThread_OnAfterRun_Sync()
{
    // The property marks the one-time part as done. Later runs return here, so the layout and the
    // file's settings are not applied over what the player has changed since.
    if (property("TagString").toString() == QLatin1String("Inited")) {
        // A run after the return to the title: the menu bar comes back as at the first start.
        if (FMenuBarPending)
            SetMenuBarVisible(true);
        return;
    }
    setProperty("TagString", QStringLiteral("Inited"));
    SetMenuBarVisible(true);
    // Without a save folder the path stays empty: no global data is loaded, and the empty ini
    // below makes the settings fall back to their defaults.
    const QString settingsPath =
        Config.SaveDataFolder.isEmpty() ? QString() : QDir(Config.SaveDataFolder).filePath(QStringLiteral("settings.ini"));
    // Assigning to a joinable jthread would first stop and join the old one and so block here,
    // hence the check. The lambda holds its own copies of the callback and path and does not reach
    // into the window.
    if (!settingsPath.isEmpty() && LoadGlobalDataFile && !FGlobalDataLoader.joinable())
        FGlobalDataLoader = std::jthread([load = LoadGlobalDataFile, settingsPath] { load(settingsPath); });
    // Comes before ApplyUserSettings, which needs the layout's fonts as defaults and FontDiffSize
    // for the text size.
    LoadTextWindowLayout();
    const TMemIniFile ini = settingsPath.isEmpty() ? TMemIniFile() : TMemIniFile(settingsPath);
    // An error is only logged; the settings are still applied from whatever the ini holds.
    if (!ini.LastError().isEmpty())
        LogTrace(QStringLiteral("settings.ini: ") + ini.LastError(), false);
    ApplyUserSettings(ini);
}

// ---- change handlers of the settings controls ------------------------------------------

void TVeskWin::MuteBGMSwitch()
{
    // The sound callbacks are optional. Without them the value simply stays in Env, from where it
    // is still saved.
    if (SetSoundMute)
        SetSoundMute(kBGM, Env.MuteBGM);
}

void TVeskWin::MuteVoiceSwitch()
{
    if (SetSoundMute)
        SetSoundMute(kVOICE, Env.MuteVoice);
}

void TVeskWin::MuteSESwitch()
{
    if (SetSoundMute)
        SetSoundMute(kSE, Env.MuteSE);
}

void TVeskWin::TrackBGMChange()
{
    // Turns decibels into a linear factor as 10^(dB/10): 0 gives 1, the default -8 about 0.158 and
    // the lower end -15 about 0.032.
    if (SetSoundVolume)
        SetSoundVolume(kBGM, std::pow(10.0, Env.TrackBGM / 10));
}

void TVeskWin::TrackVoiceChange()
{
    if (SetSoundVolume)
        SetSoundVolume(kVOICE, std::pow(10.0, Env.TrackVoice / 10));
}

void TVeskWin::TrackSEChange()
{
    if (SetSoundVolume)
        SetSoundVolume(kSE, std::pow(10.0, Env.TrackSE / 10));
}

void TVeskWin::SwitchPerformanceSwitch()
{
    // Off returns to what the probe found, but never to the weak-adapter mode.
    const uint8_t detected = DetectedGraphicsMode;
    // Switched on, the mode is 2. Switched off, a detected 1 stays 1, while a detected 2 becomes
    // 0, so that the switch has an effect on a weak adapter too.
    GraphicsMode = Env.SwitchPerformance ? 2 : detected == 2 ? 0 : detected;
}

void TVeskWin::TrackSpeedChange()
{
    // With no control yet, the speed is kept in Env but not passed on; the handler has to run
    // again once FControl exists.
    if (FControl)
        FControl->SetDrawTextSpeed(Env.TrackSpeed);
}

void TVeskWin::TrackSkipSpeedChange()
{
    if (FControl)
        FControl->SetAutoSkipSpeed(Env.TrackSkipSpeed);
}

void TVeskWin::SwitchAlwaysEnableSkipSwitch()
{
    if (FControl)
        FControl->SetIgnoreAutoSkipLimit(Env.SwitchAlwaysEnableSkip);
}

void TVeskWin::SwitchVoiceTimingSwitch()
{
    // Needs the control as well as the callback, although only the callback is used.
    if (FControl && SetSyncVoiceFlag)
        SetSyncVoiceFlag(Env.SwitchVoiceTiming);
}

void TVeskWin::SetViewModeVNov(bool vnov)
{
    // Choosing the current view again must not resend the waiting line.
    if (vnov == FViewModeVNov)
        return;
    // Set before the visibility test, so the choice is kept and saved even with no text window on
    // screen, and before ResyncPlayerText, so the line is resent under the new mode.
    FViewModeVNov = vnov;
    // A text window on screen changes view now; otherwise the next line shows the mode.
    if (Image2->TagString != QLatin1String("SHOWING"))
        return;
    Image2->setVisible(!vnov);
    SetNovelViewVisible(vnov);
    ResyncPlayerText(); // a waiting line shows in the view just chosen
}

} // namespace vesk::ui
