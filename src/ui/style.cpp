/*
 * Holds the game's look as Qt style sheet text and hands it to Qt. The full sheet goes either to
 * one widget tree or to the whole application, while a smaller sheet for lists is returned for the
 * caller to set. No state is kept here, so a sheet can be applied again at will.
 */
#include "ui/style.h"

#include <QApplication>
#include <QWidget>

namespace vesk::ui {

// Rule order matters: a pressed button is usually hovered too, and both rules are equally
// specific, so :pressed must stay after :hover to win. The slider handle's negative margin lets it
// outgrow its groove: 4px plus 6px above and below gives 16px.
QString GameStyleSheet()
{
    // Kept in one place so the settings panel, the lists and the dialogs
    // cannot drift apart.
    return QStringLiteral(R"(
QDialog, QMessageBox, QWidget#EnvPanel {
    background-color: #15182a; color: #eef0ff;
}
QLabel { color: #eef0ff; background: transparent; }
QCheckBox, QRadioButton { color: #eef0ff; spacing: 8px; background: transparent; }
QCheckBox::indicator, QRadioButton::indicator {
    width: 16px; height: 16px; border: 1px solid #8a90c0; background: #23263d;
}
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #d9a441; border-color: #f3cf7a; }
QSlider::groove:horizontal { height: 4px; background: #3a3f63; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #d9a441; border-radius: 2px; }
QSlider::handle:horizontal {
    width: 14px; margin: -6px 0; border-radius: 7px; background: #eef0ff; border: 1px solid #8a90c0;
}
QPushButton {
    color: #eef0ff; background: #2b2f4d; border: 1px solid #6a70a0; border-radius: 4px; padding: 4px 14px;
}
QPushButton:hover { background: #3b4070; border-color: #f3cf7a; }
QPushButton:pressed { background: #d9a441; color: #15182a; }
QLineEdit {
    color: #eef0ff; background: #23263d; border: 1px solid #6a70a0; border-radius: 3px; padding: 2px 4px;
    selection-background-color: #d9a441; selection-color: #15182a;
}
QListWidget, QTableWidget {
    color: #eef0ff; background: #1b1e33; alternate-background-color: #22263f; border: 1px solid #3a3f63;
    gridline-color: #3a3f63; selection-background-color: #d9a441; selection-color: #15182a;
}
QHeaderView::section { color: #eef0ff; background: #2b2f4d; border: none; border-right: 1px solid #3a3f63; padding: 3px; }
QTableCornerButton::section { background: #2b2f4d; border: none; }
QScrollBar:vertical { width: 10px; background: transparent; margin: 0; }
QScrollBar:horizontal { height: 10px; background: transparent; margin: 0; }
QScrollBar::handle { background: #4a5080; border-radius: 5px; min-height: 24px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QMenu { color: #eef0ff; background: #1b1e33; border: 1px solid #3a3f63; }
QMenu::item:selected { background: #d9a441; color: #15182a; }
QSplitter::handle { background: #3a3f63; }
QGroupBox { color: #f3cf7a; border: 1px solid #3a3f63; border-radius: 4px; margin-top: 14px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
)");
}

QString ScreenListStyleSheet()
{
    // The selection is the accent #d9a441 written as 217, 164, 65, with alpha 110 of 255, about
    // 43%, so the stage shows through.
    return QStringLiteral("QListWidget { background: transparent; color: white; border: none;"
                          " selection-background-color: rgba(217, 164, 65, 110); selection-color: white; }");
}

// Qt cascades the sheet to the children of w and ranks it above the application's; a sheet set on
// w earlier is replaced.
void ApplyGameStyle(QWidget& w)
{
    w.setStyleSheet(GameStyleSheet());
}

void InstallGameStyle()
{
    // Needs a live QApplication: with none, or a plain QCoreApplication, the cast gives null and
    // nothing is installed.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(GameStyleSheet());
}

} // namespace vesk::ui
