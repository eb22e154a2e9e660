// Helper of the single-instance test: tries to become the running copy and
// prints "running <requests>" or "refused".
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    vesk::platform::TSingleInstance instance(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (!instance.TryStart()) {
        std::puts("refused");
        return 0;
    }
    int requests = 0;
    QObject::connect(&instance, &vesk::platform::TSingleInstance::activationRequested, [&] { ++requests; });
    QTimer::singleShot(QString::fromLocal8Bit(argv[3]).toInt(), &app, &QCoreApplication::quit);
    app.exec();
    std::printf("running %d\n", requests);
    return 0;
}
