/*
 * Shows a modal question or notice through QMessageBox and translates between the engine's numeric
 * codes and Qt's buttons. MessageDialog turns the button set into an ordered list, adds each
 * button with its own text, runs the box and maps the pressed button back to an answer code. The
 * icon is painted here for the requested type and screen scale. The mapping functions hold no
 * state and can be called without a box.
 */
#include "platform/message_box.h"

#include <QAbstractButton>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPushButton>

namespace vesk::platform {

std::vector<QMessageBox::StandardButton> MessageDialogButtons(TMsgDlgButtons buttons)
{
    // Compares the whole set, not single bits: OK and Cancel are bits 2 and 3, so 0x000C. A set
    // such as 0x0007 matches no case and shows OK alone.
    switch (buttons) {
    case mbOKCancel:
        return {QMessageBox::Ok, QMessageBox::Cancel};
    case mbYesNo:
        return {QMessageBox::Yes, QMessageBox::No};
    case mbYesNoCancel:
        return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    default:
        return {QMessageBox::Ok};
    }
}

int MessageDialogAnswer(QMessageBox::StandardButton pressed)
{
    switch (pressed) {
    case QMessageBox::Ok:
        return idOK;
    case QMessageBox::Cancel:
        return idCancel;
    case QMessageBox::Yes:
        return idYes;
    case QMessageBox::No:
        return idNo;
    default:
        return idNone;
    }
}

QMessageBox::Icon MessageDialogIcon(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtConfirmation:
        return QMessageBox::Question;
    // Both mtInformation and mtCustom end here, just as both get the "i" in the drawn icon.
    default:
        return QMessageBox::Information;
    }
}

QString MessageDialogButtonText(QMessageBox::StandardButton button)
{
    // The texts of the system's own boxes on the game's home desktop.
    switch (button) {
    case QMessageBox::Yes:
        return QStringLiteral("はい");
    case QMessageBox::No:
        return QStringLiteral("いいえ");
    case QMessageBox::Cancel:
        return QStringLiteral("キャンセル");
    default:
        return QStringLiteral("OK");
    }
}

QPixmap MessageDialogIconPixmap(TMsgDlgType type, qreal dpr)
{
    // Drawn in the game's colours rather than taken from the toolkit's theme:
    // a disc in the accent (red for an error) with its sign.
    const char* sign = nullptr;
    QColor disc(0xd9, 0xa4, 0x41);
    switch (type) {
    case mtWarning:
        sign = "!";
        break;
    case mtError:
        sign = "\u00D7";
        disc = QColor(0xc8, 0x4a, 0x4a);
        break;
    case mtConfirmation:
        sign = "?";
        break;
    default:
        sign = "i";
        break;
    }
    constexpr int kSide = 40;
    // The pixmap is sized in device pixels, 80 by 80 at a ratio of 2. Setting the ratio before the
    // painter opens lets all drawing below keep to coordinates from 0 to 40.
    QPixmap pm(QSize(kSide, kSide) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, so the corners around the disc must be cleared.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xf3, 0xcf, 0x7a), 1.5));
    p.setBrush(disc);
    // The inset of 2 leaves room for the outline, which reaches 0.75 beyond the ellipse.
    p.drawEllipse(QRectF(2, 2, kSide - 4, kSide - 4));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(24);
    p.setFont(f);
    p.setPen(QColor(0x15, 0x18, 0x2a));
    p.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, QString::fromUtf8(sign));
    return pm;
}

int TDAMessageBox::MessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                                 TMsgDlgButtons Buttons, int /*HelpCtx*/, QWidget* parent)
{
    QMessageBox box(QMessageBox::NoIcon, Title, Msg, QMessageBox::NoButton, parent);
    // The box has to exist first, since its own pixel ratio sets the icon's resolution.
    box.setIconPixmap(MessageDialogIconPixmap(DlgType, box.devicePixelRatioF()));
    const auto buttons = MessageDialogButtons(Buttons);
    for (auto b : buttons) {
        QPushButton* button = box.addButton(b);
        button->setText(MessageDialogButtonText(b));
        // Words only: a desktop theme would add its stock icons to them.
        button->setIcon(QIcon());
    }
    // Relies on MessageDialogButtons never returning an empty list; the first entry is OK or Yes.
    box.setDefaultButton(buttons.front());
    box.exec();
    auto* clicked = box.clickedButton();
    // The button belongs to the box, so it is translated before the box goes out of scope. A null
    // pointer means the box ended without a button.
    return clicked ? MessageDialogAnswer(box.standardButton(clicked)) : idNone;
}

} // namespace vesk::platform
