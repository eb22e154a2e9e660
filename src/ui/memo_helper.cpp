/*
 * Sets a memo's whole text or appends to it; the append edits the document itself through a
 * separate cursor.
 */
#include "ui/memo_helper.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vesk::ui {

int FastAdd(QPlainTextEdit& memo, const QString& S, bool Replace)
{
    QTextDocument* doc = memo.document();
    if (Replace) {
        memo.setPlainText(S);
        return -1;
    }
    const bool empty = doc->isEmpty();
    // An empty document still has one block, which the first text fills.
    const int index = empty ? 0 : doc->blockCount();
    QTextCursor c(doc);
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    if (!empty)
        c.insertBlock();
    c.insertText(S);
    c.endEditBlock();
    return index;
}

} // namespace vesk::ui
