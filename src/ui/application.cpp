/*
 * Wraps Qt's event delivery in a catch-all, so that an exception from a handler ends as one report
 * and a false result instead of unwinding into the event loop.
 */
#include "ui/application.h"

#include <exception>

namespace vesk::ui {

bool DeliverCatching(const std::function<bool()>& deliver, const std::function<void(const QString&)>& report)
{
    QString message;
    try {
        return deliver();
    }
    catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    catch (...) {
        message = QStringLiteral("unknown exception");
    }
    // Without a report function the message is dropped; the result is false either way.
    if (report)
        report(message);
    return false;
}

bool TVeskApplication::notify(QObject* receiver, QEvent* e)
{
    return DeliverCatching([&] { return QApplication::notify(receiver, e); }, OnException);
}

} // namespace vesk::ui
