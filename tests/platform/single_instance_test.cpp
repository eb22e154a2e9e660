#include "platform/single_instance.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <memory>
#include <vector>

using namespace vesk::platform;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

TEST(PlatformSingleInstance, SecondStartIsRefusedAndRaisesTheFirst)
{
    const QString dir = QString::fromStdString(vesk::test::freshTempDir("single").string());
    auto first = std::make_unique<TSingleInstance>(QStringLiteral("Vesk demo"), dir);
    int raised = 0;
    QObject::connect(first.get(), &TSingleInstance::activationRequested, [&] { ++raised; });
    ASSERT_TRUE(first->TryStart());
    EXPECT_TRUE(first->IsPrimary());
    EXPECT_TRUE(first->TryStart()); // asking again keeps the lock

    TSingleInstance second(QStringLiteral("Vesk demo"), dir);
    EXPECT_FALSE(second.TryStart());
    EXPECT_FALSE(second.IsPrimary());
    EXPECT_TRUE(WaitFor([&] { return raised == 1; }));

    // Another product is not affected.
    TSingleInstance other(QStringLiteral("Another game"), dir);
    EXPECT_TRUE(other.TryStart());

    // Once the first copy ends, the next start runs.
    first.reset();
    TSingleInstance third(QStringLiteral("Vesk demo"), dir);
    EXPECT_TRUE(third.TryStart());
}

TEST(PlatformSingleInstance, CopiesStartedTogetherNeverBothRun)
{
    const QString dir = QString::fromStdString(vesk::test::freshTempDir("single_race").string());
    const QString probe = QCoreApplication::applicationDirPath() + QStringLiteral("/single_instance_probe");
    std::vector<std::unique_ptr<QProcess>> copies;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<QProcess>();
        // The first copy that runs stays up a while, so the later ones meet it.
        p->start(probe, {QStringLiteral("Vesk race"), dir, QStringLiteral("3000")});
        copies.push_back(std::move(p));
    }
    QList<QByteArray> outputs;
    for (auto& p : copies) {
        ASSERT_TRUE(p->waitForFinished(20000));
        outputs.append(p->readAllStandardOutput().trimmed());
    }
    // Exactly one runs, and each refused copy asked it to come to the front.
    EXPECT_EQ(outputs.count("running 3"), 1) << outputs.join(',').toStdString();
    EXPECT_EQ(outputs.count("refused"), 3) << outputs.join(',').toStdString();
}
