/*
 * Builds the font, input, version and shortcut dialogs and places each of the first three over its
 * owner. The font dialog keeps its whole state in the sample label's font: a caller sets it, the
 * controls change it while the dialog is open, and the caller reads it back after OK. The input
 * dialog fills its fields on each question and runs modally. The version window starts with empty
 * labels and needs its texts set before it is shown, while the shortcut list fills itself on
 * construction.
 */
#include "ui/dialogs.h"
#include "ui/fonts.h"

#include "ui/style.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk::ui {

namespace {

// Labels made here take no mouse input, so a click on one passes up to its parent. TFormVersion
// relies on this: a release over a text must reach the dialog to close it.
QLabel* MakeLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

} // namespace

// Uses the dialog's current size, so callers fix texts and size first. An owner at left 100 and
// 1000 wide puts a 502 wide dialog at 100 + 498 / 2 = 349. A dialog larger than its owner gets a
// negative offset and sticks out on both sides. Without an owner the dialog stays where it is.
void CentreOn(QWidget& dialog, const QWidget* owner)
{
    if (!owner)
        return;
    const QRect o = owner->frameGeometry();
    dialog.move(o.left() + (o.width() - dialog.width()) / 2, o.top() + (o.height() - dialog.height()) / 2);
}

// ---- font dialog ---------------------------------------------------------------------------

QStringList GetFontList()
{
    QStringList names;
    // Asking for the Japanese writing system keeps out families that could not draw the game's
    // text; the "@" names among the rest are variants for vertical writing.
    for (const QString& f : QFontDatabase::families(QFontDatabase::Japanese))
        if (!f.contains(u'@'))
            names << f;
    names.sort();
    names.removeDuplicates();
    return names;
}

// Lays out the controls and wires each one to the sample label. No list is filled here: Scanning
// must run before the dialog can offer a family.
TFontChangeDlg::TFontChangeDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FontChangeDlg"));
    setWindowTitle(QStringLiteral("フォント変更"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ApplyGameStyle(*this);
    resize(502, 480);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    auto* sampleBox = new QWidget(this);
    sampleBox->setObjectName(QStringLiteral("SampleBox"));
    sampleBox->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the background and rounded corners to the box itself, so the labels
    // inside it do not get their own.
    sampleBox->setStyleSheet(QStringLiteral("#SampleBox { background: #3b4a7a; border-radius: 6px; }"));
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->addWidget(MakeLabel(QStringLiteral("サンプル"), sampleBox));
    Label4 = MakeLabel(QStringLiteral("吾輩は猫である。名前はまだない。"), sampleBox);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setAlignment(Qt::AlignCenter);
    Label4->setWordWrap(true);
    Label4->setMinimumHeight(90);
    QFont f = Label4->font();
    f.setPixelSize(28);
    Label4->setFont(f);
    sampleLayout->addWidget(Label4);

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setRange(32, 60); // half pixels: 16 to 30 in steps of 0.5
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(MakeLabel(QStringLiteral("本文の大きさ"), this));
    auto* small = MakeLabel(QStringLiteral("A"), this);
    QFont sf = small->font();
    sf.setPixelSize(11);
    small->setFont(sf);
    auto* large = MakeLabel(QStringLiteral("A"), this);
    QFont lf = large->font();
    lf.setPixelSize(22);
    large->setFont(lf);
    sizeRow->addWidget(small);
    sizeRow->addWidget(TrackBar1, 1);
    sizeRow->addWidget(large);

    CheckBox1 = new QCheckBox(QStringLiteral("太字"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button2 = new QPushButton(QStringLiteral("キャンセル"), this);
    Button1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    auto* main = new QVBoxLayout(this);
    main->addWidget(ListBox1, 1);
    main->addWidget(sampleBox);
    main->addLayout(sizeRow);
    main->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // Each handler copies the sample's font, changes one property and sets it back, so family,
    // size and weight can be chosen in any order without losing the others. The list reacts to
    // clicks only, so the row that Timer1Timer selects from code does not touch the sample.
    connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!item)
            return;
        QFont s = Label4->font();
        s.setFamily(item->text());
        Label4->setFont(s);
    });
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int half) {
        QFont s = Label4->font();
        // Dividing by 2.0 keeps the half: bar position 57 gives 28.5 pixels. QFont::setPixelSize
        // takes whole pixels, hence the helper.
        SetFontPixels(s, half / 2.0);
        Label4->setFont(s);
    });
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool bold) {
        QFont s = Label4->font();
        s.setBold(bold);
        Label4->setFont(s);
    });
    // One shot per showing: showEvent starts it, and half a second later the list jumps to the
    // sample's family.
    Timer1.setSingleShot(true);
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, &TFontChangeDlg::Timer1Timer);
}

void TFontChangeDlg::Scanning()
{
    Scanning(GetFontList());
}

// Replaces the whole list, so it can run again when more fonts are registered. Sorting and
// removing duplicates is repeated here because the caller's list may come in any order. Clearing
// also drops the selection, which returns with the next Timer1Timer.
void TFontChangeDlg::Scanning(const QStringList& families)
{
    QStringList names = families;
    names.sort();
    names.removeDuplicates();
    ListBox1->clear();
    ListBox1->addItems(names);
}

QFont TFontChangeDlg::SampleFont() const
{
    return Label4->font();
}

// Takes over family, size, bold and italic only; other properties of the label's own font stay.
// The bar and the check box are not updated here but in showEvent, so call this before the dialog
// is shown.
void TFontChangeDlg::SetSampleFont(const QFont& f)
{
    QFont s = Label4->font();
    s.setFamily(f.family());
    SetFontPixels(s, FontPixels(f));
    s.setBold(f.bold());
    s.setItalic(f.italic());
    Label4->setFont(s);
}

void TFontChangeDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    CentreOn(*this, parentWidget());
    // The controls follow the sample without changing it: a size outside the
    // bar's range stays as it is until the bar is moved.
    const QFont s = Label4->font();
    {
        // A 40 pixel sample asks for position 80, which the bar limits to 60. With signals on,
        // that would come back through valueChanged and shrink the sample to 30 pixels. The block
        // ends with this scope, before the user can move anything.
        const QSignalBlocker b1(TrackBar1), b2(CheckBox1);
        TrackBar1->setValue(static_cast<int>(std::lround(FontPixels(s) * 2)));
        CheckBox1->setChecked(s.bold());
    }
    Timer1.start();
}

void TFontChangeDlg::Timer1Timer()
{
    // Stops a pending shot when the method is called directly, so the list does not jump a second
    // time.
    Timer1.stop();
    const QString family = Label4->font().family();
    const auto found = ListBox1->findItems(family, Qt::MatchExactly);
    if (found.isEmpty())
        return; // a family the list lacks: nothing selected, no scrolling
    // The row is looked up by name in the list as it stands now, since Scanning may have changed
    // the rows since the dialog was built.
    const int index = ListBox1->row(found.first());
    ListBox1->setCurrentRow(index);
    // The chosen family shows as the fourth visible row.
    const int rowHeight = std::max(1, ListBox1->sizeHintForRow(0));
    // The bar must count pixels here, because the value set next is rows times row height. With
    // index 10 and 20 pixel rows it is 7 * 20 = 140, leaving three rows above the chosen one.
    // Indexes 0 to 3 give 0, and near the end the bar stops at its maximum.
    ListBox1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListBox1->verticalScrollBar()->setValue(std::max(0, index - 3) * rowHeight);
}

// ---- input dialog --------------------------------------------------------------------------

TFormInputQuery::TFormInputQuery(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormInputQuery"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    ApplyGameStyle(*this);
    Label1 = MakeLabel(QString(), this);
    Edit1 = new QLineEdit(this);
    // The limit also applies to text set from code: a default longer than MaxLength is cut in the
    // field, and OK returns the cut text.
    Edit1->setMaxLength(MaxLength);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addWidget(Edit1, 1);
    row->addWidget(Button2);
    auto* main = new QVBoxLayout(this);
    main->addWidget(Label1);
    main->addLayout(row);
    setFixedWidth(362);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
}

// Closing the window and pressing OK on an unchanged text give the same result here; use Ask where
// the difference matters. A text emptied and confirmed returns empty, not the default.
QString TFormInputQuery::ShowDialog(const QString& caption, const QString& prompt, const QString& def)
{
    return Ask(caption, prompt, def).value_or(def);
}

// Blocks until the window closes. The texts are set anew on every call, so one dialog can serve
// many questions.
std::optional<QString> TFormInputQuery::Ask(const QString& caption, const QString& prompt, const QString& def)
{
    setWindowTitle(caption);
    Label1->setText(prompt);
    Edit1->setText(def);
    // With the default selected, the first key typed replaces it.
    Edit1->selectAll();
    Edit1->setFocus();
    // The width is fixed, so only the height follows the prompt. This has to come before centring,
    // which reads the final size.
    adjustSize();
    CentreOn(*this, parentWidget());
    // No cancel button: closing the window cancels.
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return Edit1->text();
}

// ---- version window ------------------------------------------------------------------------

QString VersionLine()
{
    // This build runs on Linux; the line says so rather than naming another system.
    return QStringLiteral("Version 1.25 - Linux (x64)");
}

TFormVersion::TFormVersion(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormVersion"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    ApplyGameStyle(*this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setAlignment(Qt::AlignCenter);
    // The picture takes the room the texts leave, so no blank band stays under them.
    picture->setMinimumHeight(150);
    picture->setText(QStringLiteral("Vesk"));
    QFont pf = picture->font();
    pf.setPixelSize(54);
    pf.setBold(true);
    picture->setFont(pf);
    picture->setStyleSheet(QStringLiteral("QLabel { color: #f3cf7a; background: #23263d; border-radius: 8px; }"));
    auto value = [this](const char* name) {
        auto* l = MakeLabel(QString(), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(false);
        // Minimum makes the text's own width the least the label accepts, so a long title widens
        // the window instead of being clipped.
        l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        return l;
    };
    Label1 = value("Label1");
    Label3 = value("Label3");
    Label7 = value("Label7");
    Label5 = value("Label5");
    Label6 = value("Label6");
    auto* main = new QVBoxLayout(this);
    main->addWidget(picture, 1);
    main->addSpacing(6);
    main->addWidget(Label1);
    main->addSpacing(10);
    main->addWidget(MakeLabel(QStringLiteral("Product:"), this));
    main->addWidget(Label3);
    main->addWidget(Label7);
    main->addSpacing(10);
    main->addWidget(MakeLabel(QStringLiteral("Publisher: "), this));
    main->addWidget(Label5);
    main->addWidget(Label6);
    resize(369, 448);
}

// Label1 holds two lines, the program's version and below it the edition.
void TFormVersion::SetTexts(const TVersionTexts& t)
{
    Label1->setText(VersionLine() + u'\n' + t.Edition);
    Label3->setText(t.GameTitle);
    Label7->setText(t.SubVersion);
    Label5->setText(t.MakerName);
    Label6->setText(t.WebSite);
    CentreOn(*this, parentWidget());
}

// Releasing any mouse button over the window closes it, which is why it has no button of its own.
void TFormVersion::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    close();
}

// ---- shortcut list ---------------------------------------------------------------------------

QList<TShortCutRow> ShortCutRows()
{
    // Keys are named as Linux keyboards label them, which is what the other
    // desktop build shows too; the list follows the action table.
    static const char* const rows[][2] = {
        {"Enter", "次へ進む"},
        {"Space", "メッセージウインドウ表示／非表示"},
        {"Ctrl+S", "オートスキップON／OFF"},
        {"Ctrl+P", "スクリーンショット撮影"},
        {"Shift+Ctrl+↑", "アップスケーリング"},
        {"Shift+Ctrl+↓", "ダウンスケーリング"},
        {"Shift+Ctrl+Enter", "フルスクリーンON／OFF"},
        {"Esc, Alt+F4", "ソフトウェア終了"},
        {"F8, PageUp/Down", "テキストログ表示／非表示"},
        {"F1", "ドロワーメニューを開く／閉じる"},
        {"F6", "プレイモードの切り替え"},
        {"Shift+Ctrl+G", "CGモードにてグリーンバック"},
        {"Shift+Ctrl+B", "CGモードにてブラックバック"},
        {"Shift+Ctrl+S", "？？？"},
        {"F4", "このウインドウを表示／非表示"},
        // The window menu holds the version window, where a title bar's menu would.
        {"Shift+F10, Menu", "バージョン情報（ウインドウメニュー）"},
    };
    // Both columns are decoded as UTF-8, as the key names contain arrows too.
    QList<TShortCutRow> out;
    for (const auto& r : rows)
        out.append({QString::fromUtf8(r[0]), QString::fromUtf8(r[1])});
    return out;
}

TViewShortCuts::TViewShortCuts(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ViewShortCuts"));
    setWindowTitle(QStringLiteral("キーボードショートカット一覧"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ApplyGameStyle(*this);
    const auto rows = ShortCutRows();
    StringGrid1 = new QTableWidget(static_cast<int>(rows.size()), 2, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setHorizontalHeaderLabels({QStringLiteral("キー"), QStringLiteral("機能")});
    StringGrid1->verticalHeader()->setVisible(false);
    // The 22 here and the margin of 6 below enter the height computed at the end; change them
    // together. Sixteen rows need 12 + 352 + 4 = 368 pixels plus the header.
    StringGrid1->verticalHeader()->setDefaultSectionSize(22);
    StringGrid1->setColumnWidth(0, 153);
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setAlternatingRowColors(true);
    for (int i = 0; i < rows.size(); ++i) {
        StringGrid1->setItem(i, 0, new QTableWidgetItem(rows[i].Keys));
        StringGrid1->setItem(i, 1, new QTableWidgetItem(rows[i].Description));
    }
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(6, 6, 6, 6);
    main->addWidget(StringGrid1);
    // Every row shows without scrolling.
    resize(596, 6 * 2 + StringGrid1->horizontalHeader()->sizeHint().height() + 22 * static_cast<int>(rows.size()) + 4);
}

} // namespace vesk::ui
