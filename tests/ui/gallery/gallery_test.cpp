// The gallery screen over a real archive: code 19 of the executor builds the
// entries from "CGMODE.ini" and the read traces, the frame shows them, loads
// the pictures on its workers, poses characters, previews music and draws the
// music's spectrum.
#include "ui/gallery.h"
#include "ui/veskwin.h"

#include "player/gallery_source.h"
#include "player/rest/rest_support.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMenu>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace vesk;
using namespace vesk::ui;
using vesk::test::PngBytes;

namespace {

// A 16-bit mono WAV of a sine tone.
std::string ToneWav(double hz, double seconds = 1.0)
{
    const int rate = 44100;
    const int n = static_cast<int>(rate * seconds);
    std::string pcm;
    for (int i = 0; i < n; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * hz * i / rate)));
        pcm.push_back(static_cast<char>(v & 0xFF));
        pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + u32(36 + static_cast<uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
           u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
}

const QColor kPicColors[6] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow};

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        test::Entries entries;
        QString cg;
        for (int i = 0; i < 6; ++i) {
            entries.push_back({"cg" + std::to_string(i) + ".png", PngBytes(400, 300, kPicColors[i])});
            cg += QStringLiteral("[Picture %1]\nFile=cg%1.png\n").arg(i);
        }
        cg += QStringLiteral("[Gone]\nFile=missing.png\n[Broken]\nFile=broken.png\n");
        cg += QStringLiteral("[Low]\nFile=tone_low.wav\nType=Music\n[Mid]\nFile=tone_mid.wav\nType=Music\n"
                             "[High]\nFile=tone_high.wav\nType=Music\n[Unheard]\nFile=tone440.wav\nType=Music\n"
                             "[Lost song]\nFile=nosong.wav\nType=Music\n");
        entries.push_back({"broken.png", std::string("not a picture at all")});
        entries.push_back({"tone_low.wav", ToneWav(107.7)});
        entries.push_back({"tone_mid.wav", ToneWav(1421)});
        entries.push_back({"tone_high.wav", ToneWav(6804)});
        entries.push_back({"tone440.wav", ToneWav(440)});
        entries.push_back({"story.wav", ToneWav(300)});
        entries.push_back({"ch1.png", PngBytes(100, 200, Qt::white)});
        entries.push_back({"ch1_smile.png", PngBytes(100, 200, Qt::gray)});
        entries.push_back({"ch1R_smile.png", PngBytes(100, 200, Qt::darkRed)});
        entries.push_back({"bg.png", PngBytes(800, 600, Qt::darkBlue)});
        entries.push_back({"CGMODE.ini", test::Utf16(cg)});
        entries.push_back({"CGACCEPTCHAR.ini", test::Utf16(QStringLiteral("^(ch\\d)(.*)$\n"))});
        store = test::MakeStore(dir, entries);
        if (!store)
            GTEST_SKIP() << "the RAR writer or the unrar library is not built";
        sound = std::make_unique<services::TVeskSoundManager>(nullptr, services::TSoundOutputKind::None);
        f = std::make_unique<test::RestFixture>();
        f->game->InitStoreObjectAndData(store, "story.txt", sound.get());
        frame = std::make_unique<TFrameGallery>();
        frame->Clock = [this] { return now; };
    }
    void TearDown() override
    {
        frame.reset();
        f.reset();
        sound.reset();
    }
    // Marks names as seen and runs code 19; the frame gets what the window would.
    void Open(const QStringList& seen)
    {
        for (const QString& s : seen)
            f->game->ResourceTraceData().Add(s);
        f->Exec(player::scGallery, "bg.png");
        frame->Open(std::move(f->view.GalleryData));
        WaitLoads();
    }
    void WaitLoads() { ASSERT_TRUE(test::PumpUntil([&] { return frame->PendingLoads() == 0; }, 5000)); }
    QStringList Logs() const
    {
        test::PumpUntil([] { return false; }, 50);
        return f->view.Calls.filter(QStringLiteral("log"));
    }
    // Renders the music so the spectrum has something to read.
    void Render(size_t frames = 8192)
    {
        std::vector<float> out(frames * 2);
        sound->Mixer().Render(out.data(), frames);
    }

    std::filesystem::path dir;
    std::shared_ptr<services::TVeskStore> store;
    std::unique_ptr<services::TVeskSoundManager> sound;
    std::unique_ptr<test::RestFixture> f;
    std::unique_ptr<TFrameGallery> frame;
    qint64 now = 0;
};

QColor Centre(const QImage& img) { return img.pixelColor(img.width() / 2, img.height() / 2); }

} // namespace

TEST_F(GalleryTest, SeenPicturesOpenAndTheOthersAreLocked)
{
    Open({"cg1.png", "cg3.png", "cg4.png"});
    const auto& thumbs = frame->Thumbnails();
    // Six pictures, plus the two the archive cannot give, which stay locked.
    ASSERT_EQ(thumbs.size(), 8u);
    const bool locked[8] = {true, false, true, false, false, true, true, true};
    for (size_t i = 0; i < thumbs.size(); ++i) {
        EXPECT_EQ(thumbs[i]->Locked(), locked[i]) << i;
        if (!locked[i])
            EXPECT_EQ(Centre(thumbs[i]->Bitmap()), kPicColors[i]) << i;
        else
            EXPECT_EQ(thumbs[i]->Bitmap(), frame->UnkImage) << i;
        double x = 0, y = 0;
        player::GalleryThumbPos(static_cast<int>(i), x, y);
        EXPECT_EQ(thumbs[i]->pos(), QPointF(x, y));
    }
    EXPECT_EQ(frame->PageLabel(), "1 / 1");

    // A locked picture ignores clicks; an open one fills the full view.
    frame->IMGClick(TGalleryView::Thumbnail, 0);
    EXPECT_FALSE(frame->FullViewVisible());
    frame->IMGClick(TGalleryView::Thumbnail, 3);
    EXPECT_TRUE(frame->FullViewVisible());
    WaitLoads();
    EXPECT_EQ(frame->Rectangle2->boundingRect(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(Centre(frame->Image2->Bitmap()), kPicColors[3]);
    frame->Rectangle2Click();
    frame->FloatAnimation2.Stop();
    EXPECT_FALSE(frame->FullViewVisible());
}

TEST_F(GalleryTest, AMissingOrBrokenPictureShowsLockedAndIsLogged)
{
    Open({"cg0.png", "broken.png", "missing.png"});
    const auto& thumbs = frame->Thumbnails();
    ASSERT_EQ(thumbs.size(), 8u);
    EXPECT_FALSE(thumbs[0]->Locked());
    EXPECT_TRUE(thumbs[6]->Locked()); // not in the archive
    EXPECT_TRUE(thumbs[7]->Locked()); // in the archive, no picture
    EXPECT_EQ(thumbs[7]->Bitmap(), frame->UnkImage);
    frame->IMGClick(TGalleryView::Thumbnail, 7);
    EXPECT_FALSE(frame->FullViewVisible());
    const QStringList logs = Logs();
    EXPECT_TRUE(logs.filter("missing.png").size() == 1) << logs.join('\n').toStdString();
    EXPECT_TRUE(logs.filter("broken.png").size() == 1) << logs.join('\n').toStdString();
}

TEST(GalleryPages, PagesOfTwentyWithTheirButtons)
{
    struct Case {
        int pictures;
        QString label;
        int onFirst;
        bool next;
    } cases[] = {{0, "1 / 1", 0, false}, {20, "1 / 1", 20, false}, {21, "1 / 2", 20, true}, {45, "1 / 3", 20, true}};
    for (const auto& c : cases) {
        TFrameGallery frame;
        player::TGalleryData data;
        for (int i = 0; i < c.pictures; ++i)
            data.Items.push_back({true, QStringLiteral("p%1.png").arg(i), QStringLiteral("P%1").arg(i), {}, 0, false});
        frame.Open(std::move(data));
        EXPECT_EQ(frame.PageLabel(), c.label) << c.pictures;
        EXPECT_EQ(frame.Thumbnails().size(), static_cast<size_t>(c.onFirst)) << c.pictures;
        EXPECT_FALSE(frame.CornerButton2->isEnabled()) << c.pictures;
        EXPECT_EQ(frame.CornerButton3->isEnabled(), c.next) << c.pictures;
        if (!c.next)
            continue;
        const int last = frame.LastPage();
        for (int p = 1; p <= last; ++p)
            frame.CornerButton3Click();
        EXPECT_EQ(frame.PageLabel(), QStringLiteral("%1 / %1").arg(last + 1));
        const size_t rest = static_cast<size_t>(c.pictures - 20 * last);
        ASSERT_EQ(frame.Thumbnails().size(), rest);
        EXPECT_EQ(frame.Thumbnails()[0]->pos(), QPointF(50, 90));
        EXPECT_EQ(frame.Thumbnails()[0]->Item(), 20 * last);
        EXPECT_TRUE(frame.CornerButton2->isEnabled());
        EXPECT_FALSE(frame.CornerButton3->isEnabled());
        // The track bar pages as the buttons do.
        frame.TrackBar2->setValue(0);
        EXPECT_EQ(frame.Page(), 0);
        EXPECT_EQ(frame.Thumbnails().size(), 20u);
    }
}

TEST_F(GalleryTest, CharactersArePosedBlushedAndSentAway)
{
    Open({"cg2.png", "ch1_smile.png", "ch1.png", "bg.png"});
    // The pose menu: "Good-bye", the character with its two poses, the blush pair.
    ASSERT_EQ(frame->PoseMenu().size(), 1u);
    EXPECT_EQ(frame->PoseMenu()[0].Name, "ch1");
    ASSERT_EQ(frame->PoseMenu()[0].Poses.size(), 2u);
    QStringList top;
    for (QAction* a : frame->PopupMenu()->actions())
        top << a->text();
    EXPECT_EQ(top, QStringList({"Good-bye", "ch1", "頬を染める", "頬をもどす"}));

    frame->IMGClick(TGalleryView::Thumbnail, 2);
    WaitLoads();
    auto* slot = frame->Selection[1];
    frame->OnVariMenuClick(slot, "ch1_smile.png");
    WaitLoads();
    ASSERT_FALSE(slot->Empty());
    EXPECT_EQ(slot->ImgChar->TagString, "ch1_smile.png");
    EXPECT_EQ(Centre(slot->ImgChar->Bitmap()), QColor(Qt::gray));
    // Fitted into the slot in proportion, standing on its bottom edge.
    const double w = slot->ImgChar->Width(), h = slot->ImgChar->Height();
    EXPECT_NEAR(w / h, 0.5, 1e-9);
    EXPECT_NEAR(std::max(w / slot->Width(), h / slot->Height()), 1.0, 1e-9);
    EXPECT_NEAR(slot->ImgChar->y() + h, slot->Height(), 1e-9);
    EXPECT_NEAR(slot->ImgChar->x() * 2 + w, slot->Width(), 1e-9);

    frame->OnReddyMenuClick(slot, 1);
    WaitLoads();
    EXPECT_EQ(Centre(slot->ImgChar->Bitmap()), QColor(Qt::darkRed));
    EXPECT_EQ(slot->ImgChar->TagString, "ch1_smile.png");
    frame->OnReddyMenuClick(slot, 2);
    WaitLoads();
    EXPECT_EQ(Centre(slot->ImgChar->Bitmap()), QColor(Qt::gray));
    // "ch1.png" has no blushed picture: the slot stays as it is.
    frame->OnVariMenuClick(slot, "ch1.png");
    WaitLoads();
    frame->OnReddyMenuClick(slot, 1);
    WaitLoads();
    EXPECT_EQ(Centre(slot->ImgChar->Bitmap()), QColor(Qt::white));

    // A click on a posed character keeps the view; on an empty slot it closes it.
    frame->Timer2.stop();
    for (auto* s : frame->Selection)
        s->Tag = 1;
    frame->SelectionMouseUp(slot);
    frame->FloatAnimation2.Stop();
    EXPECT_TRUE(frame->FullViewVisible());
    frame->SelectionMouseUp(frame->Selection[0]);
    frame->FloatAnimation2.Stop();
    EXPECT_FALSE(frame->FullViewVisible());

    frame->OnVariMenuClick(slot, QString());
    EXPECT_TRUE(slot->Empty());
    EXPECT_TRUE(slot->ImgChar->TagString.isEmpty());
}

TEST_F(GalleryTest, MusicListHoldsOnlyMusicHeardAndPreviewsOnAPause)
{
    Open({"tone_low.wav", "tone_mid.wav", "nosong.wav", "cg0.png"});
    EXPECT_EQ(frame->MusicList(), std::vector<QString>({"Low", "Mid"}));
    frame->ComboBox1->setCurrentIndex(1);
    auto* loader = f->game->Loader();
    // Two moves within 250 ms start nothing; a move after a pause starts the entry.
    now = 100;
    frame->ComboBox1MouseMove();
    now = 300;
    frame->ComboBox1MouseMove();
    test::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(loader->GetLoadedFilePath("sound-bgm").isEmpty());
    now = 700;
    frame->ComboBox1MouseMove();
    ASSERT_TRUE(test::PumpUntil([&] { return loader->GetLoadedFilePath("sound-bgm") == "tone_mid.wav"; }, 5000));
    ASSERT_TRUE(test::PumpUntil([&] { return sound->HandleOfBGM() != 0; }, 5000));
    const auto playing = sound->HandleOfBGM();
    // The same entry again starts nothing new.
    now = 1200;
    frame->ComboBox1MouseMove();
    test::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(sound->HandleOfBGM(), playing);
}

TEST_F(GalleryTest, TheSpectrumOfAToneRisesInItsBand)
{
    Open({"tone_low.wav", "tone_mid.wav", "tone_high.wav"});
    // Silence first: every band at log2(1e-100), drawn flat.
    frame->Timer1Timer();
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(frame->BandValues()[k], -332.19, 0.01);
        EXPECT_EQ(frame->BandHeights()[k], 0.0);
    }
    // Tones in the middle of bands 1, 4 and 6 (bins 2.5, 33 and 158 of 43.07 Hz):
    // a band's height is the mean over all its bins, so a tone at a band's
    // edge would share its light with the neighbour.
    struct Case {
        int row;
        const char* file;
        int band;
    } cases[] = {{0, "tone_low.wav", 1}, {1, "tone_mid.wav", 4}, {2, "tone_high.wav", 6}};
    for (const auto& c : cases) {
        const auto before = sound->HandleOfBGM();
        now += 1000;
        frame->ComboBox1->setCurrentIndex(c.row);
        frame->ComboBox1MouseMove();
        ASSERT_TRUE(test::PumpUntil(
            [&] { return sound->HandleOfBGM() != before && sound->HandleOfBGM() != 0; }, 5000)) << c.file;
        EXPECT_EQ(f->game->Loader()->GetLoadedFilePath("sound-bgm"), c.file);
        Render();
        frame->Timer1Timer();
        // The band's mean is what rises; a bar shows it, lying flat below 0.
        const auto& v = frame->BandValues();
        const auto h = frame->BandHeights();
        const int peak = static_cast<int>(std::max_element(v.begin(), v.begin() + 8) - v.begin());
        EXPECT_EQ(peak, c.band) << c.file;
        for (int k = 0; k < 8; ++k)
            EXPECT_DOUBLE_EQ(h[k], std::clamp(v[k], 0.0, 31.0)) << c.file << " band " << k;
        EXPECT_DOUBLE_EQ(frame->Band[c.band]->y() + h[c.band], 31) << c.file;
    }
}

// The spectrum repaints only when its bars change: in silence, while the
// gallery stays open, nothing of it is drawn again; music moves the bars.
TEST_F(GalleryTest, TheSpectrumRepaintsOnlyWhenItsBarsMove)
{
    Open({"tone_mid.wav"});
    QGraphicsScene scene(0, 0, 800, 600);
    scene.addItem(frame.get());
    QGraphicsView view(&scene);
    QRectF bars;
    for (int k = 0; k < 8; ++k)
        bars |= frame->Band[k]->mapRectToScene(QRectF(0, -31, 5, 62));
    int repaints = 0;
    QObject::connect(&scene, &QGraphicsScene::changed, [&](const QList<QRectF>& regions) {
        for (const QRectF& r : regions)
            if (r.intersects(bars))
                ++repaints;
    });
    frame->Timer1Timer(); // the bars take their silent height
    // The frame's own fade settles: a quiet third of a second (5 s at most on a busy machine).
    for (int i = 0; i < 15; ++i) {
        repaints = 0;
        test::PumpUntil([] { return false; }, 300);
        if (repaints == 0)
            break;
    }
    ASSERT_EQ(repaints, 0) << "the frame never came to rest";
    for (int i = 0; i < 10; ++i) {
        frame->Timer1Timer();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(repaints, 0) << "silent bars were drawn again";

    now += 1000;
    frame->ComboBox1->setCurrentIndex(0);
    frame->ComboBox1MouseMove();
    ASSERT_TRUE(test::PumpUntil([&] { return sound->HandleOfBGM() != 0; }, 5000));
    Render();
    repaints = 0;
    frame->Timer1Timer();
    QCoreApplication::processEvents();
    EXPECT_GT(repaints, 0) << "the music's bars were not drawn";
    scene.removeItem(frame.get());
}

// The gallery open in silence wakes the window for nothing: after a few
// looks at the flat spectrum no event reaches the window's thread; a music
// chosen from the list wakes the spectrum, whose bars then move.
TEST_F(GalleryTest, TheSilentGalleryLetsTheWindowSleep)
{
    Open({"tone_mid.wav"});
    struct Wakes : QObject {
        int timers = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            timers += e->type() == QEvent::Timer;
            return false;
        }
    } wakes;
    // The fade and the first looks at the silence (5 s at most on a busy machine).
    for (int i = 0; i < 5; ++i) {
        test::PumpUntil([] { return false; }, 1000);
        QCoreApplication::instance()->installEventFilter(&wakes);
        wakes.timers = 0;
        test::PumpUntil([] { return false; }, 1200);
        QCoreApplication::instance()->removeEventFilter(&wakes);
        if (wakes.timers == 0)
            break;
    }
    EXPECT_EQ(wakes.timers, 0) << "the silent gallery still wakes the window";

    frame->ComboBox1Activated(0);
    ASSERT_TRUE(test::PumpUntil([&] { return sound->HandleOfBGM() != 0; }, 5000));
    const auto moved = [&] {
        Render();
        const auto h = frame->BandHeights();
        return std::any_of(h.begin(), h.end(), [](double v) { return v > 0; });
    };
    EXPECT_TRUE(test::PumpUntil(moved, 5000)) << "the music did not wake the spectrum";
}

TEST_F(GalleryTest, ClosingLeavesTheStoryAsItWas)
{
    // The story plays its own music and shows its own picture.
    auto* loader = f->game->Loader();
    ASSERT_TRUE(loader->LoadSoundFromArc(*sound, "BGM", "story.wav", 0, 0, true, 0));
    QImage shown;
    ASSERT_TRUE(loader->LoadImageFromArc(shown, "bg.png", false));
    f->Exec(player::scSound, "BGM", "story.wav", "PLAY");
    const QStringList snapshot = f->play->WithSaveData([](TMemIniFile& ini) { return ini.GetStrings(); });
    Open({"cg0.png", "tone_mid.wav"});
    frame->IMGClick(TGalleryView::Thumbnail, 0);
    WaitLoads();
    frame->ComboBox1->setCurrentIndex(0);
    now = 1000;
    frame->ComboBox1MouseMove();
    ASSERT_TRUE(test::PumpUntil([&] { return loader->GetLoadedFilePath("sound-bgm") == "tone_mid.wav"; }, 5000));

    bool closed = false;
    frame->OnClosed = [&] { closed = true; };
    frame->CGModeClosingButtonClick(true);
    frame->FloatAnimation1.Stop();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(frame->Thumbnails().empty());
    EXPECT_TRUE(frame->ItemData().empty());
    EXPECT_TRUE(frame->MusicList().empty());
    // The story's music is back, the loader's record of its picture untouched,
    // and the snapshot the same line for line.
    ASSERT_TRUE(test::PumpUntil([&] { return loader->GetLoadedFilePath("sound-bgm") == "story.wav"; }, 5000));
    EXPECT_EQ(loader->GetLoadedFilePath("image"), "bg.png");
    EXPECT_EQ(f->play->WithSaveData([](TMemIniFile& ini) { return ini.GetStrings(); }), snapshot);
}

// The gallery is played from the keyboard: the cursor keys light the open
// pictures one by one (locked ones are passed over), Enter shows the lit one,
// Esc closes the full view and then the gallery.
TEST_F(GalleryTest, KeysWalkTheOpenPicturesShowOneAndClose)
{
    Open({"cg1.png", "cg3.png", "cg4.png"});
    const auto& thumbs = frame->Thumbnails();
    const auto lit = [&thumbs] {
        std::vector<int> out;
        for (size_t i = 0; i < thumbs.size(); ++i)
            if (thumbs[i]->graphicsEffect())
                out.push_back(static_cast<int>(i));
        return out;
    };
    const struct {
        int key;
        int thumb;
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 3}, {Qt::Key_Right, 4}, {Qt::Key_Down, 4}, {Qt::Key_Left, 3}};
    for (const auto& s : steps) {
        EXPECT_TRUE(frame->KeyPress(s.key));
        EXPECT_EQ(lit(), std::vector<int>{s.thumb});
    }
    EXPECT_TRUE(frame->KeyPress(Qt::Key_Return));
    ASSERT_TRUE(frame->FullViewVisible());
    WaitLoads();
    EXPECT_EQ(Centre(frame->Image2->Bitmap()), kPicColors[3]);
    EXPECT_TRUE(frame->KeyPress(Qt::Key_Escape));
    frame->FloatAnimation2.Stop();
    EXPECT_FALSE(frame->FullViewVisible());
    EXPECT_TRUE(frame->IsOpen());
    EXPECT_TRUE(frame->KeyPress(Qt::Key_Escape));
    frame->FloatAnimation1.Stop();
    EXPECT_FALSE(frame->IsOpen());
    EXPECT_FALSE(frame->isVisible());
}

TEST(GalleryWindow, TheStoryTakesNoInputWhileTheGalleryShows)
{
    struct Control : IPlayerControl {
        int next = 0;
        bool GameReady() const override { return true; }
        bool FlagOfSkipping() const override { return false; }
        bool EchoWaiting() const override { return true; }
        bool ScriptRunning() const override { return true; }
        void GoNext() override { ++next; }
        void AllEcho() override {}
        void SkipAbort() override {}
        void GoSkip() override {}
        void SetDrawTextSpeed(double) override {}
        void SetAutoSkipSpeed(double) override {}
        void SetIgnoreAutoSkipLimit(bool) override {}
    };
    TVeskWin win;
    auto control = std::make_shared<Control>();
    win.SetPlayerControl(control);
    win.Image2->setVisible(true);
    win.Image2->Tag = 0;
    win.SetMessageLabelText("The line the story waits on.");
    // A drawer left open closes as the gallery opens, and F1 opens none over it.
    ASSERT_TRUE(win.MenuBarVisible());
    win.Action("SH_MENUOPEN")->trigger();
    ASSERT_TRUE(win.DrawerShown());
    player::TGalleryData data;
    data.Items.push_back({true, "a.png", "A", {}, 0, false});
    win.ShowGallery(std::move(data));
    EXPECT_TRUE(win.GalleryShown());
    win.FloatAnimation1.Stop();
    EXPECT_FALSE(win.DrawerShown());
    win.Action("SH_MENUOPEN")->trigger();
    EXPECT_FALSE(win.DrawerShown());
    win.Image2Click(TAdvanceSender::TextWindow);
    EXPECT_EQ(control->next, 0);
    // The hidden actions show their pictures in the full view.
    win.Action("SHX_GREENBACK")->trigger();
    ASSERT_TRUE(win.FrameGallery1->FullViewVisible());
    EXPECT_EQ(win.FrameGallery1->Image2->Bitmap().pixelColor(10, 10), QColor(0, 255, 0));
    win.FrameGallery1->Rectangle2Click();
    win.FrameGallery1->FloatAnimation2.Stop();
    win.Action("SHX_BRENLO")->trigger();
    EXPECT_EQ(win.FrameGallery1->Image2->Bitmap().size(), QSize(800, 600));

    win.FrameGallery1->CloseButton->OnClick();
    win.FrameGallery1->FloatAnimation1.Stop();
    EXPECT_FALSE(win.GalleryShown());
    EXPECT_EQ(win.MessageLabelText(), "The line the story waits on.");
    EXPECT_TRUE(win.Image2->isVisible());
    win.Image2Click(TAdvanceSender::TextWindow);
    EXPECT_EQ(control->next, 1);
}
