#pragma once
// One running copy per product: a second start asks the running copy to come
// to the front and then ends. A lock file decides who runs, so two copies
// started at the same moment never both run (they would share save files);
// a local socket carries the "come to the front" request.
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

namespace vesk::platform {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // key: product-specific name; folder: where lock and socket live (empty:
    // the user's runtime folder).
    explicit TSingleInstance(const QString& key, const QString& folder = {}, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the one that runs; it keeps the lock and
    // listens for later starts. False when another copy holds it: that copy
    // has been asked to come to the front, and this process should end.
    bool TryStart();
    bool IsPrimary() const { return lock_ != nullptr; }

signals:
    // A later start asked this copy to come to the front (main thread).
    void activationRequested();

private:
    void NotifyRunning() const;

    QString lockPath_;
    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

// Restores, raises and activates the window.
void BringToFront(QWidget& window);

} // namespace vesk::platform
