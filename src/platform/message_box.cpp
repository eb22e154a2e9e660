#include "platform/message_box.h"

#include <QAbstractButton>

namespace vesk::platform {

std::vector<QMessageBox::StandardButton> MessageDialogButtons(TMsgDlgButtons buttons)
{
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
    default:
        return QMessageBox::Information;
    }
}

int TDAMessageBox::MessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                                 TMsgDlgButtons Buttons, int /*HelpCtx*/, QWidget* parent)
{
    QMessageBox box(MessageDialogIcon(DlgType), Title, Msg, QMessageBox::NoButton, parent);
    const auto buttons = MessageDialogButtons(Buttons);
    for (auto b : buttons)
        box.addButton(b);
    box.setDefaultButton(buttons.front());
    box.exec();
    auto* clicked = box.clickedButton();
    return clicked ? MessageDialogAnswer(box.standardButton(clicked)) : idNone;
}

} // namespace vesk::platform
