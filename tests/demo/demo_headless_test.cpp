// The demo played from its storage archive by vesk-headless with the game's
// pass-phrase, and the one-line reasons it gives for archives it cannot use.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// The status stays -1 unless the process ends normally, so a crash or a timeout can't pass for the
// tool's own exit code 0 or 1.
struct TRun {
    int status = -1;
    QString out, err;
};

// Runs the tool to its end with a new save folder for each call, so no run sees saves from
// another. The caller's variables are inserted last and win over the inherited ones.
TRun Headless(const QString& storage, const QStringList& extra, const QProcessEnvironment& env = {})
{
    const QString save = QString::fromStdString(vesk::test::freshTempDir("demo-headless").string());
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardInputFile(QProcess::nullDevice()); // no terminal: never a prompt
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Secrets inherited from the developer's shell would let a run succeed or fail for the wrong
    // reason. They are removed before the caller's variables go in, or a pass-phrase given by the
    // test would be lost too.
    e.remove("VESK_PASSWORD");
    e.remove("VESK_PASSPHRASE");
    // Qt's own notice about a missing runtime folder is not the tool's output.
    const QString runtime = save + "/runtime";
    QDir().mkpath(runtime);
    // The XDG convention wants this folder open to its owner only, and Qt prints a notice
    // otherwise, which would add to the error lines counted below.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    e.insert("XDG_RUNTIME_DIR", runtime);
    for (const auto& k : env.keys())
        e.insert(k, env.value(k));
    p.setProcessEnvironment(e);
    p.start(QString::fromStdString((vesk::test::binDir() / "vesk-headless").string()),
            QStringList{storage, "--save-dir", save} + extra);
    TRun r;
    if (!p.waitForFinished(180000)) {
        p.kill();
        // Waits again after the kill so that the process is gone before its QProcess is destroyed.
        p.waitForFinished(5000);
        ADD_FAILURE() << "vesk-headless did not finish";
        return r;
    }
    // The exit code means nothing after a crash, so -1 takes its place.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString Demo() { return QString::fromStdString((vesk::test::binDir() / "storage.dat").string()); }

} // namespace

TEST(DemoHeadless, PlaysToTheEndWithThePassPhrase)
{
    const TRun r = Headless(Demo(), {"--passphrase", "VeskDemo:01", "--skip"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("おわり"))) << "the ending roll was reached";
    // The environment form plays the same story, and the secret is never echoed.
    QProcessEnvironment env;
    env.insert("VESK_PASSPHRASE", "VeskDemo:01");
    const TRun e = Headless(Demo(), {"--skip"}, env);
    EXPECT_EQ(e.status, 0) << e.err.toStdString();
    // The same lines shown and logged (timings aside).
    const QRegularExpression text("^(0|21)\t");
    // Keeps only lines that start with 0 or 21 and a tab, then compares them in order, so both
    // runs must give the same lines in the same sequence.
    EXPECT_EQ(e.out.split(u'\n').filter(text), r.out.split(u'\n').filter(text));
    EXPECT_FALSE((e.out + e.err).contains("VeskDemo:01"));
}

TEST(DemoHeadless, ArchivesItCannotUseGiveTheirReasonAndExitOne)
{
    const auto dir = vesk::test::freshTempDir("demo-headless-bad");
    const QString text = QString::fromStdString((dir / "notes.dat").string());
    {
        // The inner scope closes the file, which flushes the text to disk before the tool opens
        // it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("These are notes, not an archive.\n");
    }
    const struct {
        QString storage;
        QStringList args;
        const char* reason;
    } cases[] = {
        {Demo(), {"--passphrase", "not-the-phrase"}, "wrong password"},
        {QString::fromStdString((dir / "missing.dat").string()), {"--passphrase", "VeskDemo:01"}, "not found"},
        {text, {"--passphrase", "VeskDemo:01"}, "not a RAR archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const TRun r = Headless(c.storage, c.args);
        EXPECT_EQ(r.status, 1);
        // Without the trim, the final newline would yield an empty second element and the count of
        // one would fail.
        const QStringList lines = r.err.trimmed().split(u'\n');
        // Has to be an ASSERT, since the checks after it index the first line.
        ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
        // The line must name the archive and end with the reason, while the wording between them
        // is left free.
        EXPECT_TRUE(lines[0].contains(QFileInfo(c.storage).fileName())) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QString::fromLatin1(c.reason))) << lines[0].toStdString();
        EXPECT_FALSE(r.out.contains("[Error]")) << "nothing was compiled";
    }
}
