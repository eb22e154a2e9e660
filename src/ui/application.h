#pragma once
// The game's application object: an exception that escapes an event handler
// is reported (the window logs it) and the event counts as unhandled, so the
// game goes on instead of ending.
#include <QApplication>

#include <functional>

namespace vesk::ui {

// Runs one delivery; an exception becomes a report and the answer false.
bool DeliverCatching(const std::function<bool()>& deliver, const std::function<void(const QString&)>& report);

class TVeskApplication : public QApplication {
public:
    TVeskApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* e) override;
    std::function<void(const QString&)> OnException;
};

} // namespace vesk::ui
