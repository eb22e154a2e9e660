#pragma once
// The native message box used for the quit question. The button set and answer
// mapping are plain functions so they are checked without a display.
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <vector>

namespace vesk::platform {

enum TMsgDlgType : std::uint8_t { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// 16-bit set, bit n = button n.
using TMsgDlgButtons = std::uint16_t;
enum TMsgDlgBtn : std::uint16_t { mbYes = 0, mbNo = 1, mbOK = 2, mbCancel = 3 };
constexpr TMsgDlgButtons MsgDlgSet(TMsgDlgBtn b) { return static_cast<TMsgDlgButtons>(1u << b); }
constexpr TMsgDlgButtons mbOKCancel = 0x000C;
constexpr TMsgDlgButtons mbYesNo = 0x0003;
constexpr TMsgDlgButtons mbYesNoCancel = 0x000B;

// Answer codes (the modal results).
enum : int { idNone = 0, idOK = 1, idCancel = 2, idYes = 6, idNo = 7 };

// The buttons shown, first = default. Any set but the three known ones shows OK alone.
std::vector<QMessageBox::StandardButton> MessageDialogButtons(TMsgDlgButtons buttons);
// The answer code of the pressed button (idNone for anything else, e.g. the box closed).
int MessageDialogAnswer(QMessageBox::StandardButton pressed);
QMessageBox::Icon MessageDialogIcon(TMsgDlgType type);
// The text a button shows ("はい", "いいえ", "OK", "キャンセル").
QString MessageDialogButtonText(QMessageBox::StandardButton button);
// The box's sign for a dialog type, drawn in the game's look (not the theme's).
QPixmap MessageDialogIconPixmap(TMsgDlgType type, qreal dpr = 1.0);

class TDAMessageBox {
public:
    // Modal box with Title as caption and Msg as text; returns the answer code.
    // HelpCtx is not used. Main thread only.
    static int MessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                             TMsgDlgButtons Buttons, int HelpCtx = 0, QWidget* parent = nullptr);
};

} // namespace vesk::platform
