#pragma once
// One look for every screen and dialog of the game: dark panels, light text,
// the accent of the text window. Installed on the application, so message
// boxes and the small dialogs take it too; screens built on the stage use the
// same sheet on their embedded widgets.
#include <QString>

class QWidget;

namespace vesk::ui {

QString GameStyleSheet();
// The sheet on one widget tree (screens and dialogs made before or without
// the application sheet, as in tests).
void ApplyGameStyle(QWidget& w);
// The sheet on the whole application.
void InstallGameStyle();
// The lists of the panel's screens (slots, text log, items): light text on
// the stage, and a chosen row light on its accent, whatever the desktop's
// selection colours.
QString ScreenListStyleSheet();

} // namespace vesk::ui
