/*
 * Shows the settings and passes each change on to the window at once, without an OK step. Opening
 * the panel first brings the volumes in the window's Env up to date, then builds the widgets if
 * needed and copies the window's values into them with signals blocked. From then on a moved
 * control writes its value to Env or straight to the window and calls the matching method there.
 * Keys walk a fixed list of controls and work them as the mouse would. The last functions carry a
 * font from the text label to the font dialog and, after OK, back to the labels and the log.
 */
#include "ui/env_panel.h"
#include "ui/fonts.h"

#include "player/play_thread.h"
#include "services/common/process_flags.h"
#include "ui/dialogs.h"
#include "ui/style.h"
#include "ui/veskwin.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGraphicsProxyWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>

#include <cmath>

namespace vesk::ui {

// Turns a linear volume into the bar's logarithmic scale: 1 gives 0, 0.5 about -3 and 0.1 gives
// -10, then limited to kVolumeRange. The negated test also catches NaN, which would fail a plain
// comparison with zero and go on into the logarithm.
double VolumeToTrack(double linear)
{
    if (!(linear > 0))
        return kVolumeRange.Min; // silence sits at the bottom of the bar
    return kVolumeRange.Clamp(10 * std::log10(linear));
}

// The speed counts steps per millisecond, so its inverse over 1000 is seconds: 0.0008 gives 1250
// ms, shown as 1.25. A speed of zero or less shows 0 instead of dividing by it.
QString SkipIntervalText(double autoSkipSpeed)
{
    const double s = autoSkipSpeed > 0 ? 1 / autoSkipSpeed / 1000 : 0;
    // Rounds to hundredths, so 0.003 shows 0.33 and not a long fraction. The shortest format then
    // drops trailing zeros, giving 1.5 rather than 1.50.
    const double rounded = std::nearbyint(s * 100) / 100;
    return QStringLiteral("約 ") + QLocale().toString(rounded, 'g', QLocale::FloatingPointShortest) +
           QStringLiteral(" 秒");
}

namespace {

// QSlider holds whole numbers only, so values are multiplied on the way in and divided by the same
// scale in the handlers. At a scale of 100, 0.257 becomes 26 and reads back as 0.26. Rounding
// rather than truncating keeps a value such as 0.29 from slipping down a step.
int Scaled(double v, double scale)
{
    return static_cast<int>(std::lround(v * scale));
}

// Range and scale must be the ones the control's handler and LoadFromWindow use, or the bar and
// the stored value drift apart.
QSlider* MakeTrack(QWidget* parent, const char* name, TRange range, double scale)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(Scaled(range.Min, scale), Scaled(range.Max, scale));
    // A click beside the handle moves a tenth of the way.
    s->setPageStep(std::max(1, (s->maximum() - s->minimum()) / 10));
    s->setMinimumWidth(100);
    return s;
}

QCheckBox* MakeSwitch(QWidget* parent, const char* name, const QString& text)
{
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

} // namespace

// Builds all groups, then the key order, and connects the signals last. No values are loaded here;
// LoadFromWindow does that on each opening. The window is kept by reference and must outlive the
// panel.
TEnvPanel::TEnvPanel(TVeskWin& w, QWidget* parent) : QWidget(parent), FWin(w)
{
    setObjectName(QStringLiteral("EnvPanel"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    ApplyGameStyle(*this);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);

    // Sound.
    auto* sound = new QGroupBox(QStringLiteral("サウンド"), this);
    auto* sg = new QGridLayout(sound);
    // Each row carries the addresses of two member pointers, so the loop both creates the widgets
    // and fills the members that the connections below use.
    struct Channel {
        const char* label;
        const char* track;
        const char* mute;
        QSlider** t;
        QCheckBox** m;
    };
    const Channel channels[] = {{"BGM", "TrackBGM", "MuteBGM", &TrackBGM, &MuteBGM},
                                {"VOICE", "TrackVoice", "MuteVoice", &TrackVoice, &MuteVoice},
                                {"SE", "TrackSE", "MuteSE", &TrackSE, &MuteSE}};
    int row = 0;
    for (const auto& c : channels) {
        sg->addWidget(new QLabel(QString::fromLatin1(c.label), sound), row, 0);
        *c.t = MakeTrack(sound, c.track, kVolumeRange, VolumeScale);
        sg->addWidget(*c.t, row, 1);
        *c.m = MakeSwitch(sound, c.mute, QStringLiteral("ミュート"));
        sg->addWidget(*c.m, row, 2);
        ++row;
    }

    // Text.
    auto* text = new QGroupBox(QStringLiteral("テキスト"), this);
    auto* tg = new QGridLayout(text);
    // The long labels stand above their bars, so the panel keeps to two columns.
    tg->addWidget(new QLabel(QStringLiteral("テキストの速さ (遅い ⇔ 速い) "), text), 0, 0, 1, 2);
    TrackSpeed = MakeTrack(text, "TrackSpeed", kTextSpeedRange, SpeedScale);
    tg->addWidget(TrackSpeed, 1, 0, 1, 2);
    tg->addWidget(new QLabel(QStringLiteral("オートスキップの速さ (遅い ⇔ 速い) "), text), 2, 0, 1, 2);
    TrackSkipSpeed = MakeTrack(text, "TrackSkipSpeed", kSkipSpeedRange, SpeedScale);
    tg->addWidget(TrackSkipSpeed, 3, 0);
    Label16 = new QLabel(text);
    Label16->setObjectName(QStringLiteral("Label16"));
    Label16->setMinimumWidth(64);
    tg->addWidget(Label16, 3, 1);
    SwitchAlwaysEnableSkip = MakeSwitch(text, "SwitchAlwaysEnableSkip", QStringLiteral("オートスキップを常に有効にする"));
    tg->addWidget(SwitchAlwaysEnableSkip, 4, 0, 1, 2);
    SwitchVoiceTiming = MakeSwitch(text, "SwitchVoiceTiming", QStringLiteral("ボイスのタイミングも考慮する"));
    tg->addWidget(SwitchVoiceTiming, 5, 0, 1, 2);

    // Screen.
    auto* screen = new QGroupBox(QStringLiteral("画面"), this);
    auto* vg = new QGridLayout(screen);
    vg->addWidget(new QLabel(QStringLiteral("ウインドウの透明度"), screen), 0, 0, 1, 2);
    vg->addWidget(new QLabel(QStringLiteral("ADV"), screen), 1, 0);
    TrackTransparency = MakeTrack(screen, "TrackTransparency", kTransparencyRange, OpacityScale);
    vg->addWidget(TrackTransparency, 1, 1);
    vg->addWidget(new QLabel(QStringLiteral("ビジュアルノベル"), screen), 2, 0);
    TrackTransparencyVNov = MakeTrack(screen, "TrackTransparencyVNov", kTransparencyRange, OpacityScale);
    vg->addWidget(TrackTransparencyVNov, 2, 1);
    RadioViewADV = new QRadioButton(QStringLiteral("ADVスタイル"), screen);
    RadioViewADV->setObjectName(QStringLiteral("RadioViewADV"));
    RadioViewVNov = new QRadioButton(QStringLiteral("ビジュアルノベルスタイル"), screen);
    RadioViewVNov->setObjectName(QStringLiteral("RadioViewVNov"));
    // The group makes the two view buttons exclusive: checking one unchecks the other.
    auto* group = new QButtonGroup(this);
    group->addButton(RadioViewADV);
    group->addButton(RadioViewVNov);
    vg->addWidget(RadioViewADV, 3, 0, 1, 2);
    vg->addWidget(RadioViewVNov, 4, 0, 1, 2);
    auto* perf = new QGroupBox(QStringLiteral("描画"), this);
    auto* pg = new QVBoxLayout(perf);
    SwitchPerformance = MakeSwitch(perf, "SwitchPerformance", QStringLiteral("トランジション効果を切る"));
    pg->addWidget(SwitchPerformance);
    SwitchFrameRateControl = MakeSwitch(perf, "SwitchFrameRateControl", QStringLiteral("省エネ描画を有効にする"));
    pg->addWidget(SwitchFrameRateControl);
    pg->addWidget(new QLabel(QStringLiteral("システムのグラフィック :"), perf));
    Label11 = new QLabel(perf);
    Label11->setObjectName(QStringLiteral("Label11"));
    Label11->setWordWrap(true);
    pg->addWidget(Label11);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->addWidget(sound, 0, 0);
    grid->addWidget(screen, 1, 0);
    grid->addWidget(text, 0, 1);
    grid->addWidget(perf, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);

    // The order goes down the left column, sound then screen, and then down the right. A new
    // control has to be added here to be reachable by keys, and KeyPress can work only sliders and
    // buttons.
    FKeyOrder = {TrackBGM,          MuteBGM,           TrackVoice,     MuteVoice,     TrackSE,
                 MuteSE,            TrackTransparency, TrackTransparencyVNov, RadioViewADV, RadioViewVNov,
                 TrackSpeed,        TrackSkipSpeed,    SwitchAlwaysEnableSkip, SwitchVoiceTiming,
                 SwitchPerformance, SwitchFrameRateControl};
    FKeyMarker = new QWidget(this);
    FKeyMarker->setObjectName(QStringLiteral("KeyMarker"));
    // The marker lies on top of the current control; without this it would swallow the clicks
    // meant for it.
    FKeyMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    FKeyMarker->setAttribute(Qt::WA_StyledBackground);
    FKeyMarker->setStyleSheet(
        QStringLiteral("QWidget#KeyMarker { border: 2px solid #f3cf7a; border-radius: 4px; background: transparent; }"));
    FKeyMarker->hide();

    // Each control reaches its target at once.
    auto track = [](QSlider* s, auto fn) { QObject::connect(s, &QSlider::valueChanged, s, fn); };
    // The control is also the context of its connection, so the handler goes away with it.
    // QAbstractButton covers check boxes and radio buttons alike.
    auto flip = [](QAbstractButton* c, auto fn) { QObject::connect(c, &QAbstractButton::toggled, c, fn); };
    // In the handlers that store to Env, the field is written before the window's method is
    // called, so that method already finds the new value.
    track(TrackBGM, [this](int v) { FWin.Env.TrackBGM = v / VolumeScale; FWin.TrackBGMChange(); });
    track(TrackVoice, [this](int v) { FWin.Env.TrackVoice = v / VolumeScale; FWin.TrackVoiceChange(); });
    track(TrackSE, [this](int v) { FWin.Env.TrackSE = v / VolumeScale; FWin.TrackSEChange(); });
    flip(MuteBGM, [this](bool v) { FWin.Env.MuteBGM = v; FWin.MuteBGMSwitch(); });
    flip(MuteVoice, [this](bool v) { FWin.Env.MuteVoice = v; FWin.MuteVoiceSwitch(); });
    flip(MuteSE, [this](bool v) { FWin.Env.MuteSE = v; FWin.MuteSESwitch(); });
    track(TrackSpeed, [this](int v) { FWin.Env.TrackSpeed = v / SpeedScale; FWin.TrackSpeedChange(); });
    track(TrackSkipSpeed, [this](int v) {
        FWin.Env.TrackSkipSpeed = v / SpeedScale;
        FWin.TrackSkipSpeedChange();
        Label16->setText(SkipIntervalText(FWin.Env.TrackSkipSpeed));
    });
    flip(SwitchAlwaysEnableSkip, [this](bool v) {
        FWin.Env.SwitchAlwaysEnableSkip = v;
        FWin.SwitchAlwaysEnableSkipSwitch();
    });
    flip(SwitchVoiceTiming, [this](bool v) { FWin.Env.SwitchVoiceTiming = v; FWin.SwitchVoiceTimingSwitch(); });
    // The two opacities have no field in Env: the window's own state is the only copy, and
    // LoadFromWindow reads it back from there.
    track(TrackTransparency, [this](int v) { FWin.Image2->setOpacity(v / OpacityScale); });
    track(TrackTransparencyVNov, [this](int v) { FWin.SetVNovBackgroundOpacity(v / OpacityScale); });
    // Whichever button fired last, the checked one decides the view.
    flip(RadioViewADV, [this](bool) { FWin.SetViewModeVNov(RadioViewVNov->isChecked()); });
    // One click fires both handlers, first for the button switched off and then for the one
    // switched on. The new state is already in place at the first signal, so both calls pass the
    // same mode.
    flip(RadioViewVNov, [this](bool) { FWin.SetViewModeVNov(RadioViewVNov->isChecked()); });
    flip(SwitchPerformance, [this](bool v) { FWin.Env.SwitchPerformance = v; FWin.SwitchPerformanceSwitch(); });
    flip(SwitchFrameRateControl, [this](bool v) { FWin.SetEnableFrameRateControl(v); });
}

// Run on each opening, since the window's values can change while the panel is hidden.
void TEnvPanel::LoadFromWindow()
{
    const TEnvControls& e = FWin.Env;
    const QList<QWidget*> all = findChildren<QWidget*>();
    std::vector<std::unique_ptr<QSignalBlocker>> blocks;
    // Without the blockers each setValue would run its handler and write the rounded or limited
    // bar position back over the exact value in Env. They are released together when the vector
    // goes out of scope at the end.
    for (QWidget* c : all)
        blocks.push_back(std::make_unique<QSignalBlocker>(c));
    TrackBGM->setValue(Scaled(e.TrackBGM, VolumeScale));
    TrackVoice->setValue(Scaled(e.TrackVoice, VolumeScale));
    TrackSE->setValue(Scaled(e.TrackSE, VolumeScale));
    MuteBGM->setChecked(e.MuteBGM);
    MuteVoice->setChecked(e.MuteVoice);
    MuteSE->setChecked(e.MuteSE);
    TrackSpeed->setValue(Scaled(e.TrackSpeed, SpeedScale));
    TrackSkipSpeed->setValue(Scaled(e.TrackSkipSpeed, SpeedScale));
    Label16->setText(SkipIntervalText(e.TrackSkipSpeed));
    SwitchAlwaysEnableSkip->setChecked(e.SwitchAlwaysEnableSkip);
    SwitchVoiceTiming->setChecked(e.SwitchVoiceTiming);
    TrackTransparency->setValue(Scaled(FWin.Image2->opacity(), OpacityScale));
    TrackTransparencyVNov->setValue(Scaled(FWin.VNovBackgroundOpacity(), OpacityScale));
    // An exclusive group ignores unchecking its checked button, so setting false here may do
    // nothing. The next line then checks the other button, which unchecks this one. Both calls are
    // needed to cover both directions.
    RadioViewVNov->setChecked(FWin.NovelViewActive());
    RadioViewADV->setChecked(!FWin.NovelViewActive());
    SwitchPerformance->setChecked(e.SwitchPerformance);
    SwitchFrameRateControl->setChecked(FWin.EnableFrameRateControl());
    Label11->setText(GraphicsAdapterName());
    // Every opening starts without a key marker; the first Up or Down sets it.
    SetKeyCurrent(-1);
}

QWidget* TEnvPanel::KeyCurrent() const
{
    return FKeyCurrent < 0 ? nullptr : FKeyOrder[static_cast<size_t>(FKeyCurrent)];
}

// Takes a negative index for none, otherwise a valid index into FKeyOrder; the range is not
// checked here.
void TEnvPanel::SetKeyCurrent(int index)
{
    FKeyCurrent = index;
    QWidget* c = KeyCurrent();
    if (!c) {
        FKeyMarker->hide();
        return;
    }
    // The controls sit inside group boxes, so their position is first mapped to the panel. A
    // control at (20, 30) of 100 by 20 gets a frame at (17, 28) of 106 by 24.
    FKeyMarker->setGeometry(QRect(c->mapTo(this, QPoint(0, 0)), c->size()).adjusted(-3, -2, 3, 2));
    FKeyMarker->raise();
    FKeyMarker->show();
}

// Returns true when the key belongs to the panel, even if it had nothing to do, such as Left on a
// check box or Space with no current control. Other keys return false and stay with the caller.
bool TEnvPanel::KeyPress(int key)
{
    const int n = static_cast<int>(FKeyOrder.size());
    QWidget* c = KeyCurrent();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Backtab:
        // Both directions wrap. With 16 controls, Up from none or from 0 goes to 15, and Down from
        // none or from 15 goes to 0.
        SetKeyCurrent(FKeyCurrent <= 0 ? n - 1 : FKeyCurrent - 1);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Tab:
        SetKeyCurrent(FKeyCurrent < 0 || FKeyCurrent >= n - 1 ? 0 : FKeyCurrent + 1);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Moves by the page step that MakeTrack set, a tenth of the range, and runs the same
        // handler as a drag. The cast gives null for a button or for no control.
        if (auto* bar = qobject_cast<QSlider*>(c))
            bar->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderPageStepSub
                                                   : QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Space:
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            b->click(); // a radio button stays on, as a click leaves it
        return true;
    default:
        return false;
    }
}

// ---- the window's side ------------------------------------------------------------------

void TVeskWin::BuildEnvPanel()
{
    // Made when first opened: its widgets were a third of the time before the
    // window showed. It reads everything from the window when it opens.
    if (EnvPanel)
        return;
    // Made without a parent because a graphics proxy accepts only a top-level widget. The proxy
    // then owns the panel, and Panel2 owns the proxy.
    EnvPanel = new TEnvPanel(*this);
    EnvPanelProxy = new QGraphicsProxyWidget(Panel2);
    EnvPanelProxy->setWidget(EnvPanel);
    // Leaves 20 pixels at each side, 24 above and 56 below: a Panel2 of 800 by 600 gives 760 by
    // 520.
    EnvPanelProxy->setGeometry(QRectF(20, 24, Panel2->Width() - 40, Panel2->Height() - 80));
    EnvPanelProxy->setVisible(false);
}

void TVeskWin::HideEnvPanel()
{
    // The panel may never have been opened, and then there is no proxy to hide.
    if (EnvPanelProxy)
        EnvPanelProxy->setVisible(false);
}

void TVeskWin::ListBoxItem6Click()
{
    if (!FControl)
        return; // the drawer and the menu bar are reachable only after the first run
    // The volumes as the sound manager has them now (the ending roll may have moved BGM).
    struct Channel {
        const char* kind;
        double* track;
        bool* mute;
    };
    const Channel channels[] = {{"BGM", &Env.TrackBGM, &Env.MuteBGM},
                                {"VOICE", &Env.TrackVoice, &Env.MuteVoice},
                                {"SE", &Env.TrackSE, &Env.MuteSE}};
    // This has to run before LoadFromWindow, which copies Env into the bars. Where a callback is
    // not set, Env keeps the value it had.
    for (const auto& c : channels) {
        const QString kind = QString::fromLatin1(c.kind);
        if (SoundVolume)
            *c.track = VolumeToTrack(SoundVolume(kind));
        if (SoundMute)
            *c.mute = SoundMute(kind);
    }
    BuildEnvPanel();
    EnvPanel->LoadFromWindow();
    GameItemBox->graphicsProxyWidget()->setVisible(false);
    GameDataBox->graphicsProxyWidget()->setVisible(false);
    GameTextLog->graphicsProxyWidget()->setVisible(false);
    ImageCtrlPanel->SetBitmap(QImage());
    EnvPanelProxy->setVisible(true);
    Panel2->setVisible(true);
    ButtonClosePanel->setZValue(10);
}

void TVeskWin::BtnPreferencesClick()
{
    Panel1->setVisible(true);
    ListBoxItem6Click();
}

// The first call creates the dialog and scans the fonts; later calls return the same one with its
// list as it was. The window is its parent and deletes it.
TFontChangeDlg& TVeskWin::FontChangeDlg()
{
    if (!FFontChangeDlg) {
        FFontChangeDlg = new TFontChangeDlg(this);
        FFontChangeDlg->Scanning();
    }
    return *FFontChangeDlg;
}

void TVeskWin::ListBoxItem4Click()
{
    TFontChangeDlg& dlg = FontChangeDlg();
    // The sample is reset from the text label each time, so choices from a cancelled dialog do not
    // come back at the next opening.
    dlg.SetSampleFont(Label1->Font());
    dlg.DiffTag = -FontDiffSize;
    if (dlg.exec() != QDialog::Accepted)
        return;
    ApplyFontChoice(dlg.SampleFont());
}

// Both labels keep their own font apart from family, size and bold. Italic is not copied, and the
// dialog has no control for it.
void TVeskWin::ApplyFontChoice(const QFont& sample)
{
    // The text stays "Font.DiffSize" larger than the speaker's name.
    const double size = FontPixels(sample);
    QFont text = Label1->Font();
    text.setFamily(sample.family());
    SetFontPixels(text, size);
    text.setBold(sample.bold());
    Label1->SetFont(text);
    QFont name = Label2->Font();
    name.setFamily(sample.family());
    // With a text of 28 pixels and a difference of 6 the name gets 22. The floor of 1 keeps the
    // size valid when the difference reaches or exceeds the text size.
    SetFontPixels(name, std::max(1.0, size - FontDiffSize));
    name.setBold(sample.bold());
    Label2->SetFont(name);
    // Memo1 takes the font before the play thread is told, because the call below reads the font
    // and the area from it.
    Memo1->setFont(text);
    if (FPlayThread)
        FPlayThread->SetTextAreaParam(Memo1->font(), Memo1->height(), Memo1->width());
}

} // namespace vesk::ui
