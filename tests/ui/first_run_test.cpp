// The first run: the archive's "TXTWIN.ini" laid over the text window, and the
// user sections of "settings.ini" written at shut-down and read back.
#include "ui/first_run.h"
#include "ui/fonts.h"
#include "ui/veskwin.h"

#include "services/common/ini_file.h"
#include "services/common/process_flags.h"
#include "services/sysutils/checksum.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>

using namespace vesk;
using namespace vesk::ui;

namespace {

// Each list entry is one ini line, so a section header and its keys are separate entries. Layouts,
// stored settings files and the direct reader test are built through here.
TMemIniFile IniOf(const QStringList& lines)
{
    TMemIniFile ini;
    ini.SetStrings(lines);
    return ini;
}

// The encoding is whatever SaveToMemory writes; nothing is converted here. Layout bytes therefore
// reach the window in the form the ini class itself produces.
QByteArray Utf16Bytes(const QStringList& lines)
{
    return IniOf(lines).SaveToMemory();
}

// A QImage built from a size alone has undefined pixels, so the fill is what makes the encoded
// bytes the same on every run.
QByteArray PngBytes(QColor c, QSize size = QSize(4, 4))
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// A window whose archive is a map of member names to bytes.
struct FirstRun {
    TVeskWin w;
    // Read at the moment the window asks for a member, so a test may add or replace entries up to
    // the load. The keys compare case-sensitively.
    std::map<QString, QByteArray> archive;
    // Holds the last value given for each sound key; a later call for the same key replaces the
    // earlier one.
    std::map<QString, double> volumes;
    std::map<QString, bool> mutes;
    // Both modes are globals that outlive the fixture. The initialisers keep the values found when
    // the fixture is built, and the destructor puts them back, so a first run in one test does not
    // set the mode for the next.
    uint8_t savedMode = GraphicsMode, savedDetected = DetectedGraphicsMode;

    // The hooks capture this, so a FirstRun has to stay at the address where it was built. The
    // folder is set here because the first run and WriteSettings both look for settings.ini in it.
    explicit FirstRun(const QString& folder = {})
    {
        w.Config.SaveDataFolder = folder;
        // An empty optional means that the archive has no such member, which is a different answer
        // from a member with zero bytes.
        w.ArchiveMember = [this](const QString& name) -> std::optional<QByteArray> {
            const auto it = archive.find(name);
            if (it == archive.end())
                return std::nullopt;
            return it->second;
        };
        w.SetSoundVolume = [this](const QString& k, double v) { volumes[k] = v; };
        w.SetSoundMute = [this](const QString& k, bool m) { mutes[k] = m; };
    }
    ~FirstRun()
    {
        GraphicsMode = savedMode;
        DetectedGraphicsMode = savedDetected;
    }
    // Replaces any earlier layout and applies nothing by itself: the window sees it at its next
    // LoadTextWindowLayout or first run.
    void Layout(const QStringList& lines) { archive[QStringLiteral("TXTWIN.ini")] = Utf16Bytes(lines); }
};

QString TempFolder(const char* name)
{
    return QString::fromStdString(test::freshTempDir(name).string());
}

// The function has to return void because a failing ASSERT_TRUE leaves by a plain return. That
// ends only this helper; the calling test carries on with its failure recorded.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// The section names stand for controls: TextWindow is Image2, NameLabel is Label2, TextBox and
// TextLabel share Label1, and Icon is ImageCharIcon. A section that names no control, such as
// NoSuchControl, must not make the load fail.
TEST(FirstRunLayout, NamedSectionsPlaceTheTextGroup)
{
    FirstRun r;
    // The picture is 8 by 2 while the section asks for 780 by 200, so the checks can tell the
    // control's size from the size of the bitmap it holds.
    r.archive[QStringLiteral("tw.png")] = PngBytes(Qt::red, QSize(8, 2));
    r.Layout({
        QStringLiteral("[TextWindow]"), QStringLiteral("File=tw.png"), QStringLiteral("Position.X=10"),
        QStringLiteral("Position.Y=380"), QStringLiteral("Width=780"), QStringLiteral("Height=200"),
        QStringLiteral("[NameLabel]"), QStringLiteral("Position.X=16"), QStringLiteral("Position.Y=390"),
        QStringLiteral("Font.Size=24"), QStringLiteral("Opacity=0.5"), QStringLiteral("AlignType=0"),
        QStringLiteral("Font.Bold=1"), QStringLiteral("Width=180"), QStringLiteral("Height=40"),
        QStringLiteral("[TextBox]"), QStringLiteral("Position.X=40"), QStringLiteral("Font.DiffSize=-4"),
        QStringLiteral("Width=700"), QStringLiteral("Height=120"),
        QStringLiteral("[TextLabel]"), QStringLiteral("Font.Bold=1"),
        QStringLiteral("[Icon]"), QStringLiteral("Position.X=4"), QStringLiteral("Position.Y=6"),
        QStringLiteral("Opacity=0.6"), QStringLiteral("Width=100"), QStringLiteral("Height=90"),
        QStringLiteral("Angle=90"),
        QStringLiteral("[NextMarker]"), QStringLiteral("Position.X=690"), QStringLiteral("Position.Y=160"),
        QStringLiteral("Opacity=0.9"), QStringLiteral("Width=20"), QStringLiteral("Height=22"),
        QStringLiteral("[NoSuchControl]"), QStringLiteral("Position.X=5"),
    });
    TVeskWin& w = r.w;
    ASSERT_TRUE(w.LoadTextWindowLayout());

    EXPECT_EQ(w.Image2->pos(), QPointF(10, 380));
    EXPECT_EQ(QSizeF(w.Image2->Width(), w.Image2->Height()), QSizeF(780, 200));
    EXPECT_EQ(w.Image2->Bitmap().size(), QSize(8, 2));
    // The name label's position is a stage position, wherever the window stands.
    EXPECT_EQ(w.Label2->scenePos(), QPointF(16, 390));
    EXPECT_EQ(w.Label2->Font().pixelSize(), 24);
    EXPECT_TRUE(w.Label2->Font().bold());
    EXPECT_DOUBLE_EQ(w.Label2->opacity(), 0.5);
    EXPECT_EQ(QSizeF(w.Label2->Width(), w.Label2->Height()), QSizeF(180, 40));
    // A missing Position.Y takes its default.
    EXPECT_EQ(w.Label1->pos(), QPointF(40, 72));
    // The difference is kept as a number of its own. The first run later adds it to the speaker
    // label's size, as in 24 - 4 = 20.
    EXPECT_EQ(w.FontDiffSize, -4);
    EXPECT_TRUE(w.Label1->Font().bold()); // from [TextLabel]
    EXPECT_EQ(QSizeF(w.Label1->Width(), w.Label1->Height()), QSizeF(700, 120));
    EXPECT_EQ(w.ImageCharIcon->pos(), QPointF(4, 6));
    EXPECT_DOUBLE_EQ(w.ImageCharIcon->opacity(), 0.6);
    EXPECT_DOUBLE_EQ(w.ImageCharIcon->rotation(), 90);
    // The origin is half of the section's size, 100 / 2 and 90 / 2, so Angle turns the icon about
    // its centre and not about its corner.
    EXPECT_EQ(w.ImageCharIcon->transformOriginPoint(), QPointF(50, 45));
    // The NextMarker section is split: position and opacity go to LayoutNextLabel, while width and
    // height go to ImageContinue.
    EXPECT_EQ(w.LayoutNextLabel->pos(), QPointF(690, 160));
    EXPECT_DOUBLE_EQ(w.LayoutNextLabel->opacity(), 0.9);
    EXPECT_EQ(QSizeF(w.ImageContinue->Width(), w.ImageContinue->Height()), QSizeF(20, 22));
    // "NEXT" stands 24 right of the marker, on its line, inside the window.
    EXPECT_EQ(w.Label17->pos(), QPointF(w.ImageContinue->x() + 20 + 24, w.ImageContinue->y()));
    // The right edge is mapped into Image2's coordinates first, because a width in Label17's own
    // coordinates cannot be compared with the window's.
    EXPECT_LE(w.Label17->mapToItem(w.Image2, QPointF(w.Label17->Width(), 0)).x(), w.Image2->Width());
}

// A section that is present but has no keys still resets its controls: each missing key takes its
// default. This differs from having no layout file, where the controls stay as they were.
TEST(FirstRunLayout, EmptySectionsTakeTheDefaults)
{
    FirstRun r;
    r.Layout({QStringLiteral("[TextWindow]"), QStringLiteral("[NameLabel]"), QStringLiteral("[TextBox]"),
              QStringLiteral("[Icon]"), QStringLiteral("[NextMarker]")});
    TVeskWin& w = r.w;
    const QImage before = w.Image2->Bitmap();
    // The label is made bold and italic, and FontDiffSize is set to 3, before the load. The plain
    // font and the 0 checked below can then only come from the load, not from an untouched
    // starting state.
    QFont bold = w.Label2->Font();
    bold.setBold(true);
    bold.setItalic(true);
    w.Label2->SetFont(bold);
    w.FontDiffSize = 3;
    ASSERT_TRUE(w.LoadTextWindowLayout());
    EXPECT_EQ(w.Image2->pos(), QPointF(0, 390));
    EXPECT_EQ(QSizeF(w.Image2->Width(), w.Image2->Height()), QSizeF(800, 205));
    EXPECT_EQ(w.Image2->Bitmap(), before); // no "File": the picture stays
    EXPECT_EQ(w.Label2->scenePos(), QPointF(0, 390));
    EXPECT_EQ(w.Label2->Font().pixelSize(), 20);
    EXPECT_FALSE(w.Label2->Font().bold()); // the style is cleared first
    EXPECT_FALSE(w.Label2->Font().italic());
    EXPECT_EQ(QSizeF(w.Label2->Width(), w.Label2->Height()), QSizeF(145, 41));
    EXPECT_EQ(w.Label1->pos(), QPointF(34, 72));
    EXPECT_EQ(w.FontDiffSize, 0);
    // There is no TextLabel section in this layout, so nothing asks for bold text.
    EXPECT_FALSE(w.Label1->Font().bold());
    EXPECT_EQ(QSizeF(w.Label1->Width(), w.Label1->Height()), QSizeF(753, 113));
    EXPECT_EQ(w.ImageCharIcon->pos(), QPointF(8, 8));
    EXPECT_DOUBLE_EQ(w.ImageCharIcon->opacity(), 0.7);
    EXPECT_EQ(QSizeF(w.ImageCharIcon->Width(), w.ImageCharIcon->Height()), QSizeF(185, 185));
    EXPECT_EQ(w.LayoutNextLabel->pos(), QPointF(728, 168));
    EXPECT_DOUBLE_EQ(w.LayoutNextLabel->opacity(), 0.8);
    EXPECT_EQ(QSizeF(w.ImageContinue->Width(), w.ImageContinue->Height()), QSizeF(18, 18));
}

// Sections with other names are matched to components of the form, but only pictures accept them.
// Bad values inside such a section are skipped one by one while its remaining keys still apply.
TEST(FirstRunLayout, OtherNamesReachOnlyPictures)
{
    FirstRun r;
    r.archive[QStringLiteral("q.png")] = PngBytes(Qt::blue, QSize(5, 5));
    r.archive[QStringLiteral("broken.png")] = QByteArray("not a picture");
    TVeskWin& w = r.w;
    // The cast gives null both when no component has the name and when it is not a TStageImage, so
    // the assertion below covers both before either pointer is used.
    auto* qsave = qobject_cast<TStageImage*>(w.FindComponent(QStringLiteral("ImageQSAVE")));
    auto* qload = qobject_cast<TStageImage*>(w.FindComponent(QStringLiteral("ImageQLOAD")));
    ASSERT_TRUE(qsave && qload);
    const QImage qloadBefore = qload->Bitmap();
    const QPointF label21 = w.Label21->pos();
    const double label21Opacity = w.Label21->opacity();
    r.Layout({
        // A picture: loaded, moved (X missing: 0), resized.
        QStringLiteral("[ImageQSAVE]"), QStringLiteral("File=q.png"), QStringLiteral("Position.Y=3"),
        QStringLiteral("Opacity=0.4"), QStringLiteral("Width=40"), QStringLiteral("Height=30"),
        // Sizes under 1 are not applied; a file that is no picture, or is missing, leaves the picture.
        QStringLiteral("[ImageQLOAD]"), QStringLiteral("File=broken.png"), QStringLiteral("Position.X=7"),
        QStringLiteral("Width=0"), QStringLiteral("Height=0.5"),
        // A label of the form is not a picture: ignored.
        QStringLiteral("[Label21]"), QStringLiteral("Position.X=1"), QStringLiteral("Opacity=0"),
        // Later sections win: file order.
        QStringLiteral("[TextWindow]"), QStringLiteral("Position.X=10"),
        QStringLiteral("[Image2]"), QStringLiteral("Position.X=5"), QStringLiteral("Position.Y=400"),
        QStringLiteral("File=missing.png"),
    });
    // The load still reports success although broken.png cannot be decoded and missing.png is not
    // in the archive: a picture that fails does not fail the layout.
    ASSERT_TRUE(w.LoadTextWindowLayout());
    EXPECT_EQ(qsave->pos(), QPointF(0, 3));
    EXPECT_DOUBLE_EQ(qsave->opacity(), 0.4);
    EXPECT_EQ(QSizeF(qsave->Width(), qsave->Height()), QSizeF(40, 30));
    EXPECT_EQ(qsave->Bitmap().size(), QSize(5, 5));
    EXPECT_EQ(qload->pos(), QPointF(7, 0));
    // 26 by 26 is the size the control had before the load, since 0 and 0.5 are both under 1. The
    // position of the same section is applied all the same: X is 7 and the missing Y is 0.
    EXPECT_EQ(QSizeF(qload->Width(), qload->Height()), QSizeF(26, 26));
    EXPECT_EQ(qload->Bitmap(), qloadBefore);
    EXPECT_EQ(w.Label21->pos(), label21);
    EXPECT_DOUBLE_EQ(w.Label21->opacity(), label21Opacity);
    // Image2 is reached twice, first as TextWindow at (10, 390) and then under its own name at (5,
    // 400). The second position stands because the sections are applied in file order.
    EXPECT_EQ(w.Image2->pos(), QPointF(5, 400));
    // The picture section keeps the size the text window section gave.
    EXPECT_EQ(QSizeF(w.Image2->Width(), w.Image2->Height()), QSizeF(800, 205));
}

TEST(FirstRunLayout, NoLayoutFileKeepsTheBuiltInLayout)
{
    FirstRun r;
    TVeskWin& w = r.w;
    // These positions are the reference for all the failing loads below, none of which may move a
    // control.
    const QPointF image2 = w.Image2->pos(), label1 = w.Label1->pos(), label2 = w.Label2->pos(),
                  label17 = w.Label17->pos();
    EXPECT_FALSE(w.LoadTextWindowLayout());
    // Two different cases of having no layout: above, the hook is set but finds no member; here,
    // there is no hook at all and the window must not try to call it.
    w.ArchiveMember = nullptr;
    EXPECT_FALSE(w.LoadTextWindowLayout());
    EXPECT_EQ(w.Image2->pos(), image2);
    EXPECT_EQ(w.Label1->pos(), label1);
    EXPECT_EQ(w.Label2->pos(), label2);
    EXPECT_EQ(w.Label17->pos(), label17);
    // The exact, case-sensitive name only.
    r.archive[QStringLiteral("txtwin.ini")] = Utf16Bytes({QStringLiteral("[TextWindow]"), QStringLiteral("Position.X=9")});
    // The fixture's own hook was cleared above, so an equal lookup is installed again. Without it
    // the load would fail for want of a hook and the check on the name would prove nothing.
    w.ArchiveMember = [&r](const QString& n) -> std::optional<QByteArray> {
        const auto it = r.archive.find(n);
        return it == r.archive.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    };
    // Had the lower-case name been accepted, the load would return true and Image2 would stand at
    // X 9.
    EXPECT_FALSE(w.LoadTextWindowLayout());
    EXPECT_EQ(w.Image2->pos(), image2);
}

// Font sizes from the layout and the settings, as the first run combines them.
TEST(FirstRunSettings, FontSizesFollowTheSpeakerLabel)
{
    struct Case {
        const char* name;
        QStringList layout;
        QStringList settings; // empty: no "settings.ini"
        // Expected pixel sizes. The speaker size is the stored Size if there is one, else the
        // layout's Font.Size, else 20. The text size is that plus Font.DiffSize: a stored 30 with
        // a difference of 2 gives 32.
        double speaker, text;
        // True only if the layout gives bold and the settings do not hold IsBold=0. A settings
        // file without the key leaves the layout's bold alone.
        bool textBold;
    };
    const Case cases[] = {
        {"layout only", {"[NameLabel]", "Font.Size=24", "[TextBox]", "Font.DiffSize=-4"}, {}, 24, 20, false},
        {"stored size", {"[TextBox]", "Font.DiffSize=2"}, {"[Font]", "Size=30"}, 30, 32, false},
        // The setting never makes the text bold; it only takes bold away.
        {"bold stays off", {"[TextLabel]", "Font.Bold=0"}, {"[Font]", "IsBold=1"}, 20, 20, false},
        {"bold from layout", {"[TextBox]", "[TextLabel]", "Font.Bold=1"}, {"[Font]", "Size=20"}, 20, 20, true},
        {"bold taken", {"[TextBox]", "[TextLabel]", "Font.Bold=1"}, {"[Font]", "IsBold=0"}, 20, 20, false},
        // Half sizes are sizes of their own, from the layout and from the settings.
        {"half from layout", {"[NameLabel]", "Font.Size=18.5", "[TextBox]", "Font.DiffSize=2"}, {}, 18.5, 20.5, false},
        {"half stored", {"[TextBox]", "Font.DiffSize=-1"}, {"[Font]", "Size=24.5"}, 24.5, 23.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder has to be empty for each case: a settings.ini left by the case before would
        // spoil the cases that expect none.
        const QString folder = TempFolder("first-run-fonts");
        if (!c.settings.isEmpty()) {
            ASSERT_TRUE(IniOf(c.settings).SaveToFile(QDir(folder).filePath(QStringLiteral("settings.ini"))));
        }
        FirstRun r(folder);
        r.Layout(c.layout);
        // One call applies the layout and then the settings. It works once per window, so the
        // layout has to be in the archive by now, and each case needs a window of its own.
        r.w.PlayThread_OnAfterRun_Sync();
        // FontPixels is used because QFont::pixelSize returns an int, which could not tell 18.5
        // from 18.
        EXPECT_DOUBLE_EQ(FontPixels(r.w.Label2->Font()), c.speaker);
        EXPECT_DOUBLE_EQ(FontPixels(r.w.Label1->Font()), c.text);
        EXPECT_DOUBLE_EQ(FontPixels(r.w.Memo1->font()), c.text);
        // And the speaker's size is what the shut-down stores.
        EXPECT_DOUBLE_EQ(r.w.CollectUserSettings().FontSize, c.speaker);
        EXPECT_EQ(r.w.Label1->Font().bold(), c.textBold);
        EXPECT_EQ(r.w.Label2->Font().family(), r.w.Label1->Font().family());
    }
}

// Three windows share one folder in turn: the first stores everything, the second quits before its
// first run, and the third reads the file back. What the third collects must equal what the first
// held, apart from the window position.
TEST(FirstRunSettings, ShutDownWriterAndFirstRunReaderAgree)
{
    const QString folder = TempFolder("first-run-roundtrip");
    const QString path = QDir(folder).filePath(QStringLiteral("settings.ini"));
    // The global data and other sections of the file survive the shut-down write.
    ASSERT_TRUE(IniOf({QStringLiteral("[GlobalVars]"), QStringLiteral("__seen=1")}).SaveToFile(path));

    TUserSettings written;
    {
        FirstRun a(folder);
        TVeskWin& w = a.w;
        QFont f = w.Label1->Font();
        f.setFamily(QStringLiteral("Noto Sans CJK JP"));
        f.setBold(true);
        w.Label1->SetFont(f);
        QFont n = w.Label2->Font();
        n.setPixelSize(26);
        w.Label2->SetFont(n);
        // The values are positional, so field order matters. The first three are the BGM, VOICE
        // and SE levels and the next three their mutes, as the checks at the end show. The levels
        // differ from the defaults of -8, -5 and -5, so one that was not stored would be noticed.
        w.Env = TEnvControls{-3, -12.5, 0, true, false, true, true, 0.02, 0.005, true, true};
        w.SetEnableFrameRateControl(true);
        // This opacity and the 0.75 below lie above the reader's floor of 0.2, so they come back
        // unclamped and can be compared exactly.
        w.Image2->setOpacity(0.55);
        w.SetVNovBackgroundOpacity(0.75);
        w.SetZoom(125);
        w.SetViewModeVNov(true);
        w.move(120, 80);
        written = w.CollectUserSettings();
        w.setProperty("TagString", QStringLiteral("Inited")); // the first run has passed
        w.WriteSettings();
    }
    {
        // Quitting before the first run keeps what the player stored.
        FirstRun early(folder);
        early.w.move(130, 90);
        // This window lacks the Inited mark and still holds built-in values. Only its position may
        // reach the file; a full write would replace the first window's fonts, volumes and zoom,
        // and the comparison further down would fail.
        early.w.WriteSettings();
        written.WindowPos = QPoint(130, 90);
    }
    const TMemIniFile file(path);
    EXPECT_EQ(file.ReadString(QStringLiteral("GlobalVars"), QStringLiteral("__seen"), QString()), QStringLiteral("1"));
    // The sum is recomputed from a file that already contains check0, so the two agree only if
    // that entry does not feed the sum.
    EXPECT_EQ(file.ReadInteger(QStringLiteral("Integrity"), QStringLiteral("check0"), 0),
              static_cast<int32_t>(CalcCheckSum(file)));
    // GlobalVars was in the file before the first write and keeps its place at the front, with the
    // written sections after it. Only the first six names are compared, so the order of later ones
    // is left open.
    EXPECT_EQ(file.ReadSections().mid(0, 6),
              (QStringList{"GlobalVars", "Window", "Font", "Volume", "VolMute", "Performance"}));

    FirstRun b(folder);
    // The setting only keeps bold that the layout gave.
    b.Layout({QStringLiteral("[TextBox]"), QStringLiteral("[TextLabel]"), QStringLiteral("Font.Bold=1")});
    b.w.PlayThread_OnAfterRun_Sync();
    TUserSettings read = b.w.CollectUserSettings();
    // The position is checked straight from the file and then copied over, so that the comparison
    // of the whole structure below does not fail on the one field the first run does not apply.
    EXPECT_EQ(ReadWindowPos(TMemIniFile(path), QPoint()), written.WindowPos);
    read.WindowPos = written.WindowPos; // the window's position is FormShow's
    EXPECT_EQ(read, written);
    EXPECT_EQ(b.w.Label1->Font().family(), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_TRUE(b.w.NovelViewActive());
    EXPECT_EQ(b.w.Zoom(), 125);
    EXPECT_EQ(b.w.size(), b.w.ZoomClient(125)); // the stored zoom is applied once
    // Guards the check above: if both zooms gave the same client size, a zoom that was never
    // applied would pass it.
    EXPECT_NE(b.w.size(), b.w.ZoomClient(100));
    EXPECT_EQ(GraphicsMode.load(), 2);       // transitions off
    // The sound manager gets linear volumes and the mutes.
    EXPECT_NEAR(b.volumes[QStringLiteral("BGM")], std::pow(10.0, -0.3), 1e-12);
    EXPECT_NEAR(b.volumes[QStringLiteral("VOICE")], std::pow(10.0, -1.25), 1e-12);
    EXPECT_DOUBLE_EQ(b.volumes[QStringLiteral("SE")], 1.0);
    // Comparing whole maps also proves that no key besides these three was ever muted or unmuted.
    EXPECT_EQ(b.mutes, (std::map<QString, bool>{{"BGM", true}, {"VOICE", false}, {"SE", true}}));
}

// A quit after the story has ended (no player any more) still writes the settings.
TEST(FirstRunSettings, QuitAfterTheStoryEndedWritesTheSettings)
{
    const QString folder = TempFolder("first-run-quit");
    FirstRun r(folder);
    // Marks the first run as passed without running it. Without the mark a quit stores no more
    // than the window position, as the round trip above shows.
    r.w.setProperty("TagString", QStringLiteral("Inited"));
    r.w.SetZoom(125);
    // Answers the quit question with yes, so the test does not wait for a player.
    r.w.AskQuit = [] { return true; };
    r.w.show();
    r.w.Action(QStringLiteral("SH_GAMEEXIT"))->trigger();
    // The file is read straight after the trigger, with no event loop in between, so the quit has
    // to have written it before trigger() returns.
    const TMemIniFile file(QDir(folder).filePath(QStringLiteral("settings.ini")));
    EXPECT_TRUE(file.SectionExists(QStringLiteral("Window")));
    EXPECT_EQ(file.ReadInteger(QStringLiteral("Integrity"), QStringLiteral("check0"), 0),
              static_cast<int32_t>(CalcCheckSum(file)));
}

TEST(FirstRunSettings, MissingFileGivesTheDefaults)
{
    FirstRun r(TempFolder("first-run-defaults"));
    // Set after the fixture has saved the old value, so the destructor restores it, and before the
    // first run, which takes the starting state of the transitions from it.
    DetectedGraphicsMode = 2; // a weak adapter: transitions start off
    r.w.PlayThread_OnAfterRun_Sync();
    const TEnvControls& e = r.w.Env;
    TEnvControls expected;
    // The detected mode of 2 is what turns this on; the other fields must equal a freshly built
    // TEnvControls.
    expected.SwitchPerformance = true;
    EXPECT_EQ(e, expected);
    // The comparison above would still hold if the built-in defaults changed, since both sides
    // would change together. These lines pin the actual numbers.
    EXPECT_DOUBLE_EQ(e.TrackBGM, -8);
    EXPECT_DOUBLE_EQ(e.TrackVoice, -5);
    EXPECT_DOUBLE_EQ(e.TrackSE, -5);
    EXPECT_DOUBLE_EQ(e.TrackSpeed, 0.04422);
    EXPECT_DOUBLE_EQ(e.TrackSkipSpeed, 0.0136);
    EXPECT_DOUBLE_EQ(r.w.Image2->opacity(), 0.9);
    EXPECT_DOUBLE_EQ(r.w.VNovBackgroundOpacity(), 1);
    EXPECT_FALSE(r.w.NovelViewActive());
    EXPECT_EQ(r.w.Zoom(), 100);
    EXPECT_EQ(GraphicsMode.load(), 2);
    // Reading the defaults must not create the file; only a write may.
    EXPECT_FALSE(QFileInfo::exists(QDir(r.w.Config.SaveDataFolder).filePath(QStringLiteral("settings.ini"))));

    // Once only: a second call changes nothing.
    r.w.Image2->setOpacity(0.3);
    r.w.SetMenuBarVisible(false);
    // 0.3 differs from the 0.9 that the first call applied, so a repeated run would show in the
    // opacity, and the hidden menu bar must stay hidden.
    r.w.PlayThread_OnAfterRun_Sync();
    EXPECT_DOUBLE_EQ(r.w.Image2->opacity(), 0.3);
    EXPECT_FALSE(r.w.MenuBarVisible());
}

TEST(FirstRunSettings, FullScreenWaitsAndSkipsTheZoom)
{
    const QString folder = TempFolder("first-run-full");
    ASSERT_TRUE(IniOf({QStringLiteral("[Customize]"), QStringLiteral("WindowScaling=125"),
                       QStringLiteral("FullScreen=1")})
                    .SaveToFile(QDir(folder).filePath(QStringLiteral("settings.ini"))));
    FirstRun r(folder);
    // The size before the run is the reference: the zoom of 125 is remembered as a setting, but it
    // must not resize a window that is to go full screen.
    const QSize before = r.w.size();
    r.w.PlayThread_OnAfterRun_Sync();
    EXPECT_EQ(r.w.Zoom(), 125);
    EXPECT_EQ(r.w.size(), before);
    EXPECT_FALSE(r.w.IsFullScreen()); // no player yet: the waiter ends without switching
}

TEST(FirstRunSettings, GlobalDataLoadsOnAThreadOfItsOwn)
{
    const QString folder = TempFolder("first-run-global");
    std::atomic<int> calls{0};
    // Starts as true so that a loader that never ran fails the check below. The counter and this
    // flag are atomic because the loader's thread writes them.
    std::atomic<bool> onMain{true};
    // A plain QString is enough here although another thread writes it: it is read only after the
    // window has joined the loader at the end of the block. It is declared outside that block so
    // that it outlives the thread.
    QString seen;
    {
        QThread* main = QThread::currentThread(); // outlives the window, which joins the loader
        FirstRun r(folder);
        r.w.LoadGlobalDataFile = [&](const QString& p) {
            onMain = QThread::currentThread() == main;
            seen = p;
            ++calls;
        };
        r.w.PlayThread_OnAfterRun_Sync();
        // The second call must not start a second loader, which the count of 1 below checks.
        r.w.PlayThread_OnAfterRun_Sync();
    } // the window joins the loader
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onMain.load());
    EXPECT_EQ(seen, QDir(folder).filePath(QStringLiteral("settings.ini")));
}

// "settings.ini" is the player's to edit: nothing in it may break the window.
TEST(FirstRunSettings, OutOfRangeAndDamagedValues)
{
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        // Picks the one value a case is about and turns it into a double, so that levels, sizes,
        // coordinates and mutes fit the same table.
        std::function<double(const TUserSettings&)> field;
        double expected;
    };
    auto bgm = [](const TUserSettings& s) { return s.Env.TrackBGM; };
    auto opacity = [](const TUserSettings& s) { return s.InnerWindowTransparency; };
    // Finite numbers out of range mostly go to the nearer limit: BGM -40 becomes -15 and 5 becomes
    // 0. Words, NAN and infinities take the default, so an opacity of INF gives 0.9 and not 1.
    // WindowScaling 1000 falls back to 100 instead of a limit. A negative Top is a valid position
    // and stays -30.
    const Case cases[] = {
        {"Volume", "BGM", "-40", bgm, -15},
        {"Volume", "BGM", "5", bgm, 0},
        {"Volume", "BGM", "loud", bgm, -8},
        {"Volume", "BGM", "NAN", bgm, -8},
        {"Volume", "SE", "-INF", [](const TUserSettings& s) { return s.Env.TrackSE; }, -5},
        {"Customize", "TextSpeed", "1", [](const TUserSettings& s) { return s.Env.TrackSpeed; }, 0.05},
        {"Customize", "SkipSpeed", "-1", [](const TUserSettings& s) { return s.Env.TrackSkipSpeed; }, 0.0001},
        {"Customize", "InnerWindowTransparency", "0", opacity, 0.2},
        {"Customize", "InnerWindowTransparency", "7", opacity, 1},
        {"Customize", "InnerWindowTransparency", "INF", opacity, 0.9},
        {"Customize", "VTextWindowTransparency", "-1", [](const TUserSettings& s) { return s.VTextWindowTransparency; }, 0.2},
        {"Customize", "WindowScaling", "1000", [](const TUserSettings& s) { return double(s.WindowScaling); }, 100},
        {"Customize", "WindowScaling", "150", [](const TUserSettings& s) { return double(s.WindowScaling); }, 150},
        {"Font", "Size", "0", [](const TUserSettings& s) { return s.FontSize; }, 6},
        {"Font", "Size", "1e9", [](const TUserSettings& s) { return s.FontSize; }, 200},
        {"Window", "Left", "1e300", [](const TUserSettings& s) { return double(s.WindowPos.x()); }, 11},
        {"Window", "Top", "NAN", [](const TUserSettings& s) { return double(s.WindowPos.y()); }, 22},
        {"Window", "Top", "-30", [](const TUserSettings& s) { return double(s.WindowPos.y()); }, -30},
        {"VolMute", "SE", "2", [](const TUserSettings& s) { return double(s.Env.MuteSE); }, 1},
        {"VolMute", "SE", "yes", [](const TUserSettings& s) { return double(s.Env.MuteSE); }, 0},
    };
    // 11, 22 and Base are unlike one another, so a result shows which default was taken, and a
    // mix-up of Left and Top would be caught.
    TUserSettingsDefaults d;
    d.WindowPos = QPoint(11, 22);
    d.FontFamily = QStringLiteral("Base");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
        // The ini holds this single key, so every other field comes from the defaults and cannot
        // influence the one compared.
        const TMemIniFile ini = IniOf({QStringLiteral("[%1]").arg(QLatin1String(c.section)),
                                       QStringLiteral("%1=%2").arg(QLatin1String(c.key), QLatin1String(c.value))});
        EXPECT_DOUBLE_EQ(c.field(ReadUserSettings(ini, d)), c.expected);
    }
    // An empty family keeps the current one.
    EXPECT_EQ(ReadUserSettings(IniOf({QStringLiteral("[Font]"), QStringLiteral("Family= ")}), d).FontFamily,
              QStringLiteral("Base"));

    // A file that is no ini at all: defaults, and the window goes on.
    const QString folder = TempFolder("first-run-damaged");
    // The length is passed explicitly because the third byte is zero, where a plain C string would
    // end. WriteFile stores the bytes as they are, which the ini class could not be asked to do.
    WriteFile(QDir(folder).filePath(QStringLiteral("settings.ini")), QByteArray("\xFF\xFE\x00\xD8garbage\x01\x02", 12));
    FirstRun r(folder);
    r.w.PlayThread_OnAfterRun_Sync();
    // The whole structure is compared, so no part of the damaged file may have been taken for a
    // setting.
    EXPECT_EQ(r.w.Env, TEnvControls{});
    EXPECT_EQ(r.w.Zoom(), 100);
}
