#pragma once
// Changing the novel-view memo's text in one edit block, so the view lays out
// and repaints once per change and not once per line.
#include <QString>

class QPlainTextEdit;

namespace vesk::ui {

// Replace: the memo's whole text becomes S, result -1. Otherwise S is appended
// as one new line and the result is that line's index.
int FastAdd(QPlainTextEdit& memo, const QString& S, bool Replace);

} // namespace vesk::ui
