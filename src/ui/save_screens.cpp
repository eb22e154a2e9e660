// The save and load screens: the slot list in the panel, saving into a slot
// with memo and thumbnail, loading a slot after its integrity test, and the
// periodic global-data save.
#include "ui/save_screens.h"

#include "platform/desktop.h"
#include "platform/message_box.h"
#include "player/play_thread.h"
#include "player/save_data.h"
#include "services/common/ini_file.h"
#include "services/common/safe_file.h"
#include "services/sysutils/xutils.h"
#include "ui/dialogs.h"
#include "ui/style.h"
#include "ui/veskwin.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QImageReader>
#include <QListWidget>
#include <QPainter>

namespace vesk::ui {

namespace {

// These two sections belong to the slot and not to the game: CheckSlotForLoad erases them before
// the snapshot is handed on.
const QString kSaveData = QStringLiteral("SaveData");
const QString kIntegrity = QStringLiteral("Integrity");
// Far above what a snapshot needs; a larger slot file is not a save of ours.
constexpr qint64 kMaxSlotBytes = qint64{16} << 20;
constexpr int kMaxMemo = 512;

QString QuestionOverwrite() { return QStringLiteral("セーブデータを上書きしてもよろしいですか？"); }
QString QuestionDamaged() { return QStringLiteral("セーブデータが壊れているようですが、ロードしますか？"); }
QString NoticeEmpty() { return QStringLiteral("空のセーブデータはロードできません。"); }
QString NoticeUnreadable() { return QStringLiteral("セーブデータが壊れているため、ロードできません。"); }
QString NoticeSaveFailed() { return QStringLiteral("セーブできませんでした。"); }

} // namespace

// Pads the number to two digits: slot 7 is "07.vesk" with the picture "07.png", slot 12 is
// "12.vesk".
QString SlotFileName(int n) { return QStringLiteral("%1.vesk").arg(n, 2, 10, QLatin1Char('0')); }
QString SlotImageName(int n) { return QStringLiteral("%1.png").arg(n, 2, 10, QLatin1Char('0')); }

// The same pattern is written into the slot file and shown in the list, so changing it also
// changes what new slot files hold.
QString SlotDateText(const QDateTime& t) { return t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); }

// Slots without a file are left out, so a position in the result is not a slot number; use Slot or
// Tag for that.
std::vector<TSlotEntry> ReadSlotEntries(const QString& folder)
{
    std::vector<TSlotEntry> out;
    if (folder.isEmpty())
        return out; // never the working folder
    const QDir dir(folder);
    for (int n = 1; n <= kSlotCount; ++n) {
        const QString path = dir.filePath(SlotFileName(n));
        if (!QFileInfo::exists(path))
            continue;
        QByteArray bytes;
        TMemIniFile ini;
        // When the read fails or the file is over the limit, the ini stays empty. The slot is then
        // listed as filled, with the fallback date "1899/12/30 00:00:00", and is turned away only
        // when the player tries to load it.
        if (ReadWholeFile(path, bytes, nullptr, kMaxSlotBytes))
            ini.LoadFromMemory(bytes);
        TSlotEntry e;
        e.Slot = n;
        // A slot is empty only if it has a NULL section whose NULL key holds something other than
        // this one value; a file without that section counts as filled.
        e.Filled = !ini.SectionExists(QStringLiteral("NULL")) ||
                   ini.ReadString(QStringLiteral("NULL"), QStringLiteral("NULL"), QString()) == QLatin1String("VeskXDebug");
        if (!e.Filled) {
            e.Title = QStringLiteral("NO DATA");
            e.Subtitle = QStringLiteral("1900/00/00 00:00:00");
            // The bare number, without kSlotFilled, is what tells the click handlers that the slot
            // is empty.
            e.Tag = n;
        }
        else {
            const QString memo = MimeDec(ini.ReadString(kSaveData, QStringLiteral("Memo"), QString()));
            e.Title = memo.isEmpty() ? QStringLiteral("(MEMO EMPTY)") : memo;
            // Date-time 0 when the date is missing or unreadable.
            e.Subtitle = SlotDateText(ini.ReadDateTime(kSaveData, QStringLiteral("DateTime"),
                                                       QDateTime(QDate(1899, 12, 30), QTime(0, 0))));
            // Only a file name counts: a hand-edited path never leaves the save folder.
            const QString image = QFileInfo(ini.ReadString(kSaveData, QStringLiteral("ScreenImage"), QString())).fileName();
            // fileName() cuts "../x/07.png" down to "07.png" but returns a closing ".." or "." as
            // it is, and that would name a folder.
            if (!image.isEmpty() && image != QLatin1String("..") && image != QLatin1String("."))
                e.ImageFile = dir.filePath(image);
            // The number sits in the low eight bits, which the click handlers read with tag &
            // 0xFF. So the flag must lie above those bits, and slot numbers cannot go beyond 255.
            e.Tag = n + kSlotFilled;
        }
        out.push_back(std::move(e));
    }
    return out;
}

QImage DrawNoDataPicture()
{
    QImage img(kThumbWidth, kThumbHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(24, 26, 40));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1, Qt::DashLine));
    // The half-pixel offset puts the one-pixel pen right on a pixel row, from 2 to 3; at whole
    // coordinates antialiasing would spread it over two rows.
    p.drawRect(QRectF(2.5, 2.5, kThumbWidth - 5, kThumbHeight - 5));
    QFont f;
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 160));
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("NO DATA"));
    return img;
}

// The result has the thumbnail's size in every case: a picture of another size is stretched to it,
// and one that is missing, refused or undecodable is replaced by a tinted placeholder.
QImage LoadSlotThumbnail(const QString& file)
{
    QImage img;
    if (!file.isEmpty()) {
        QImageReader reader(file);
        // Asks for the size before decoding. A format that does not tell its size gives an invalid
        // one, and the picture is then not read.
        const QSize s = reader.size();
        // A thumbnail is small; anything huge is not ours and is not decoded.
        if (s.isValid() && s.width() <= 4 * kThumbWidth && s.height() <= 4 * kThumbHeight)
            reader.read(&img);
    }
    if (img.isNull()) {
        img = DrawNoDataPicture();
        QPainter p(&img);
        // The red wash tells a filled slot without a usable picture from an empty slot, which
        // shows the plain placeholder.
        p.fillRect(img.rect(), QColor(60, 20, 20, 120));
        return img;
    }
    return img.size() == QSize(kThumbWidth, kThumbHeight)
               ? img
               : img.scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The thumbnail is encoded in memory first, so a failure there returns before anything in the
// folder is touched. The folder must not be empty, which SaveItemClick checks; error may be null.
bool WriteSlot(const QString& folder, int n, const QStringList& snapshot, const QString& memo, const QImage& screen,
               const QDateTime& when, QString* error)
{
    const QDir dir(folder);
    player::TSlotInfo info;
    info.ScreenImage = SlotImageName(n);
    // The memo is free text and has to fit into one ini value, so it is stored encoded;
    // ReadSlotEntries decodes it with MimeDec.
    info.Memo = MimeEnc(memo, kMaxMemo);
    info.DateTime = SlotDateText(when);
    // Without a capture the slot gets a black thumbnail and the save still goes ahead.
    QImage thumb(kThumbWidth, kThumbHeight, QImage::Format_RGB32);
    thumb.fill(Qt::black);
    if (!screen.isNull())
        thumb = screen.scaled(kThumbWidth, kThumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!thumb.save(&buffer, "PNG")) {
        if (error)
            *error = QStringLiteral("cannot encode the thumbnail");
        return false;
    }
    // What stands in the slot's place and is not a slot of ours is kept, not written over.
    const QString slot = dir.filePath(SlotFileName(n)), picture = dir.filePath(SlotImageName(n));
    if (!player::SetAsideUnlessOurs(slot, player::IsUtf16Text, nullptr, error))
        return false;
    // The picture and the slot as one: a save that fails or is cut short leaves
    // the old pair, never a slot beside another save's picture.
    return AtomicWriteFiles({{picture, png}, {slot, player::SlotFileBytes(snapshot, info)}}, error);
}

// Good and Mismatch both fill the snapshot, so the caller can still load a mismatched slot after
// asking the player. Unreadable leaves it empty.
TSlotLoadCheck CheckSlotForLoad(const QString& path, QStringList& snapshot, QString* error)
{
    snapshot.clear();
    QByteArray bytes;
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("the slot file is gone");
        return TSlotLoadCheck::Unreadable;
    }
    if (!ReadWholeFile(path, bytes, error, kMaxSlotBytes))
        return TSlotLoadCheck::Unreadable;
    TMemIniFile ini;
    ini.LoadFromMemory(bytes);
    // Must come before the sections are erased, as the test needs the slot's own data.
    const bool matches = player::SlotIntegrityMatches(ini);
    ini.EraseSection(kSaveData);
    ini.EraseSection(kIntegrity);
    // Without a label there is nothing the player could restart at.
    if (ini.ReadString(QStringLiteral("System"), QStringLiteral("label"), QString()).isEmpty()) {
        if (error)
            *error = QStringLiteral("no game snapshot in the slot file");
        return TSlotLoadCheck::Unreadable;
    }
    snapshot = ini.GetStrings();
    return matches ? TSlotLoadCheck::Good : TSlotLoadCheck::Mismatch;
}

// ---- the screens ------------------------------------------------------------------------

void TVeskWin::BuildSaveScreens()
{
    GameDataBox = new QListWidget;
    GameDataBox->setObjectName(QStringLiteral("GameDataBox"));
    // The list takes no keyboard focus; its keys arrive through ScreenKeyPress, which moves the
    // current row itself.
    GameDataBox->setFocusPolicy(Qt::NoFocus);
    GameDataBox->setStyleSheet(ScreenListStyleSheet() +
                               QStringLiteral("QListWidget::item { border-bottom: 1px solid rgba(255,255,255,40); }"
                                              "QListWidget::item:hover { background: rgba(255,255,255,30); }"));
    GameDataBox->setIconSize(QSize(kThumbWidth, kThumbHeight));
    GameDataBox->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* proxy = new QGraphicsProxyWidget(Panel2);
    proxy->setWidget(GameDataBox);
    proxy->setGeometry(QRectF(10, 10, Panel2->Width() - 20, Panel2->Height() - 60));
    // Hidden on its own, because Panel2 also carries the other lists; OpenDataScreen shows it.
    proxy->setVisible(false);
    connect(GameDataBox, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The heading row has no UserRole data, so a click on it does nothing. ScreenKeyPress
        // makes the same test for the Enter key.
        if (item && FDataBoxClick && item->data(Qt::UserRole).isValid())
            FDataBoxClick(item);
    });
    // 300000 ms is five minutes. The timer runs from the start, and Timer2Timer skips the ticks
    // that come before there is a play thread.
    Timer2.setInterval(300000);
    connect(&Timer2, &QTimer::timeout, this, &TVeskWin::Timer2Timer);
    Timer2.start();
}

// A SaveLoadDialog that is set answers in place of the message box. It must return the same button
// codes, since callers compare the result with idYes.
int TVeskWin::SaveLoadMessage(const QString& text, int dlgType, int buttons)
{
    if (SaveLoadDialog)
        return SaveLoadDialog(text, dlgType, buttons);
    return platform::TDAMessageBox::MessageDialog(windowTitle(), text, static_cast<platform::TMsgDlgType>(dlgType),
                                                  static_cast<platform::TMsgDlgButtons>(buttons), 0, this);
}

void TVeskWin::OpenDataScreen(bool save)
{
    if (!save)
        ImageCtrlPanel->SetBitmap(QImage());
    QImage back;
    // The backdrop is optional. If it cannot be had, the image is emptied, or the picture of the
    // screen shown before would stay behind the list.
    if (FControl && LoadExactImage &&
        LoadExactImage(save ? QStringLiteral("SAVEBACK.png") : QStringLiteral("LOADBACK.png"), back, true)) {
        ImageCtrlPanel->setPos(0, 0);
        ImageCtrlPanel->SetSize(Panel2->Width(), Panel2->Height());
        ImageCtrlPanel->setZValue(-1);
        ImageCtrlPanel->SetBitmap(back);
    }
    else
        ImageCtrlPanel->SetBitmap(QImage());
    if (save) {
        // The game as it is under the menus: the dimming and the drawer are
        // left out for the capture, and so are the bars of a full-screen window.
        const bool dim = Panel1->isVisible(), drawer = DrawerMenu->isVisible();
        // Both go back to the state they had before, which may well have been hidden.
        Panel1->setVisible(false);
        DrawerMenu->setVisible(false);
        QImage shot;
        platform::TakeScreenshot(*this, shot);
        Panel1->setVisible(dim);
        DrawerMenu->setVisible(drawer);
        // The scene's rectangle is mapped into the view and moved by the view's place in the
        // window. With a view filling a 1920x1080 window and a centred stage 1440 wide, the cut
        // starts at x = 240 and leaves out a bar of 240 on either side.
        const QRect stage = FView->mapFromScene(FScene->sceneRect()).boundingRect().translated(FView->pos());
        // Kept until a slot is chosen, so the thumbnail shows the game as it was when this screen
        // opened.
        SaveScreen = shot.copy(stage.intersected(shot.rect()));
    }
    // ScreenKeyPress finds the list to serve by which one is visible and asks the settings panel
    // and the text log first. Left visible, either would take the keys meant for the slots.
    GameItemBox->graphicsProxyWidget()->setVisible(false);
    GameTextLog->graphicsProxyWidget()->setVisible(false);
    HideEnvPanel();
    GameTextLog->setVisible(false);
    Panel2->setVisible(true);
    GameDataBox->clear();
    GameDataBox->scrollToTop();
    GameDataBox->graphicsProxyWidget()->setVisible(true);
    GameDataBox->setVisible(true);
    if (save)
        SaveDataListUp([this](QListWidgetItem* item) { SaveItemClick(item); });
    else
        SaveDataListUp([this](QListWidgetItem* item) { LoadItemClick(item); });
    ButtonClosePanel->setZValue(10);
}

void TVeskWin::ListBoxItem1Click() { OpenDataScreen(false); }
void TVeskWin::ListBoxItem2Click() { OpenDataScreen(true); }

void TVeskWin::ImageLOADClick()
{
    Panel1->setVisible(true);
    ListBoxItem1Click();
}

void TVeskWin::ImageSAVEClick()
{
    // Showing the dimming panel first does not darken the thumbnail: OpenDataScreen hides it for
    // the capture and then puts it back.
    Panel1->setVisible(true);
    ListBoxItem2Click();
    // The global data is written as soon as the screen has opened, whether or not a slot is chosen
    // afterwards.
    if (SavingGlobalProc)
        SavingGlobalProc();
}

void TVeskWin::Timer2Timer()
{
    if (FPlayThread && SavingGlobalProc)
        SavingGlobalProc();
}

// Rebuilds the rows from the save folder and sets what a click or Enter does with them. The list
// owns its rows and clear() deletes them, so an item pointer must not be kept across this call.
void TVeskWin::SaveDataListUp(std::function<void(QListWidgetItem*)> onClick)
{
    FDataBoxClick = std::move(onClick);
    // Painting is off while the rows are built and must be turned on again below, or the list
    // would stay frozen.
    GameDataBox->setUpdatesEnabled(false);
    GameDataBox->clear();
    auto* heading = new QListWidgetItem(QStringLiteral("セーブデータ一覧"), GameDataBox);
    // With no flags the heading is not enabled, which is how MoveCurrentRow knows to pass over it.
    heading->setFlags(Qt::NoItemFlags);
    heading->setTextAlignment(Qt::AlignCenter);
    heading->setForeground(Qt::white);
    QFont bold = GameDataBox->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setSizeHint(QSize(0, 32));
    // Drawn once, on the first listing, and shared by the empty slots from then on.
    static const QImage noData = DrawNoDataPicture();
    for (const TSlotEntry& e : ReadSlotEntries(Config.SaveDataFolder)) {
        auto* item = new QListWidgetItem(e.Title + u'\n' + e.Subtitle, GameDataBox);
        item->setData(Qt::UserRole, e.Tag);
        item->setIcon(QIcon(QPixmap::fromImage(e.Filled ? LoadSlotThumbnail(e.ImageFile) : noData)));
        item->setSizeHint(QSize(0, kThumbHeight + 4));
    }
    GameDataBox->setUpdatesEnabled(true);
    GameDataBox->update();
}

// Asks about overwriting, then for the memo, and only then takes the snapshot and writes. A
// refusal at either question leaves the slot as it was.
void TVeskWin::SaveItemClick(QListWidgetItem* item)
{
    const int tag = item->data(Qt::UserRole).toInt();
    const int n = tag & 0xFF;
    // A row without a tag reads as 0 and is turned away here by n < 1.
    if (!FControl || !NormalSave || n < 1 || n > kSlotCount || Config.SaveDataFolder.isEmpty())
        return;
    if ((tag & kSlotFilled) != 0 &&
        SaveLoadMessage(QuestionOverwrite(), platform::mtConfirmation, platform::mbYesNo) != platform::idYes)
        return;
    const QString title = Config.GameTitle.isEmpty() ? windowTitle() : Config.GameTitle;
    const QString caption = QStringLiteral("メモ入力");
    const QString prompt = QStringLiteral("セーブメモを入力してください (省略可能)");
    const QString def = title + QStringLiteral(" のセーブデータ");
    // Closing the memo window without OK cancels the save: nothing is written.
    const std::optional<QString> memo =
        InputQuery ? InputQuery(caption, prompt, def) : InputDialog().Ask(caption, prompt, def);
    if (!memo)
        return;
    const QStringList snapshot = NormalSave();
    QString error;
    if (snapshot.isEmpty())
        error = QStringLiteral("no game to save");
    else if (WriteSlot(Config.SaveDataFolder, n, snapshot, *memo, SaveScreen, QDateTime::currentDateTime(), &error)) {
        if (FPlayThread)
            FPlayThread->_ShowInform(QStringLiteral("セーブしました。"));
        // Only a successful save closes the screen; after a failure it stays open, so another slot
        // can be tried.
        Panel1Click();
        return;
    }
    // The list stays as it is: the old slot file was not touched.
    LogTrace(QStringLiteral("Cannot save slot %1 (%2): ").arg(n).arg(SlotFileName(n)) + error, true);
    SaveLoadMessage(NoticeSaveFailed(), platform::mtWarning, platform::MsgDlgSet(platform::mbOK));
}

void TVeskWin::LoadItemClick(QListWidgetItem* item)
{
    const int tag = item->data(Qt::UserRole).toInt();
    const int n = tag & 0xFF;
    if (n < 1 || n > kSlotCount)
        return;
    // Tested ahead of the conditions below, so the notice about an empty slot appears even when no
    // loading is possible.
    if ((tag & kSlotFilled) == 0) {
        SaveLoadMessage(NoticeEmpty(), platform::mtWarning, platform::MsgDlgSet(platform::mbOK));
        return;
    }
    if (!FControl || !NormalLoad || Config.SaveDataFolder.isEmpty())
        return;
    QStringList snapshot;
    QString error;
    switch (CheckSlotForLoad(QDir(Config.SaveDataFolder).filePath(SlotFileName(n)), snapshot, &error)) {
    case TSlotLoadCheck::Unreadable:
        LogTrace(QStringLiteral("Cannot load slot %1: ").arg(n) + error, false);
        SaveLoadMessage(NoticeUnreadable(), platform::mtWarning, platform::MsgDlgSet(platform::mbOK));
        return;
    case TSlotLoadCheck::Mismatch:
        // The snapshot is already filled at this point, so Yes carries on exactly as for a good
        // slot.
        if (SaveLoadMessage(QuestionDamaged(), platform::mtWarning, platform::mbYesNo) != platform::idYes)
            return;
        break;
    case TSlotLoadCheck::Good:
        break;
    }
    // Reached only with a snapshot that has a System label, from a slot that matched or one the
    // player accepted as damaged.
    NormalLoad(snapshot);
    Panel1Click();
}

} // namespace vesk::ui
