// vesk-demo-assets: makes the demo story's archive content at build time.
// Pictures are drawn with QPainter, sounds are synthesised and written with
// libsndfile, and the scenario and ini files are turned into the UTF-16LE text
// (with a byte-order mark) that the engine reads from its archive.
//
// usage: vesk-demo-assets STORY_DIR OUT_DIR SCRIPT_NAME
//   STORY_DIR holds mainscript.pas and the ini files (UTF-8);
//   the scenario is stored under SCRIPT_NAME.
#include "art.h"
#include "audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

bool writeUtf16(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes.append(static_cast<char>(u & 0xFF));
        bytes.append(static_cast<char>(u >> 8));
    }
    return f.write(bytes) == bytes.size() && f.flush();
}

bool readUtf8(const QString& path, QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    text = QString::fromUtf8(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return true;
}

int fail(const QString& what)
{
    std::fprintf(stderr, "vesk-demo-assets: %s\n", qPrintable(what));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: vesk-demo-assets STORY_DIR OUT_DIR SCRIPT_NAME\n", stderr);
        return 2;
    }
    // Text is drawn without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QDir story(QString::fromLocal8Bit(argv[1]));
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString scriptName = QString::fromLocal8Bit(argv[3]);
    // The folder is rebuilt from nothing, so a renamed asset leaves no stale member behind.
    QDir(out).removeRecursively();
    if (!QDir().mkpath(out))
        return fail(QStringLiteral("cannot create ") + out);

    QString scenario;
    if (!readUtf8(story.filePath(QStringLiteral("mainscript.pas")), scenario))
        return fail(QStringLiteral("cannot read the scenario"));
    if (!writeUtf16(out + QLatin1Char('/') + scriptName, scenario))
        return fail(QStringLiteral("cannot write ") + scriptName);
    for (const QString& ini : story.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name)) {
        QString text;
        if (!readUtf8(story.filePath(ini), text) || !writeUtf16(out + QLatin1Char('/') + ini, text))
            return fail(QStringLiteral("cannot convert ") + ini);
    }

    if (!vesk::demo::DrawAll(out))
        return fail(QStringLiteral("cannot write the pictures"));

    // Every voice the scenario names gets a synthesised voice of its speaker and
    // of about the length of its line.
    static const QRegularExpression line(
        QStringLiteral("^(.+)\u300C(.+)\u300D(\\s*)\\:?([_a-zA-Z0-9\\.\\\\]*)"));
    QStringList done;
    for (const QString& l : scenario.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        const QString voice = m.hasMatch() ? m.captured(4) : QString();
        if (voice.isEmpty() || done.contains(voice))
            continue;
        done << voice;
        if (!vesk::demo::WriteVoice(out + QLatin1Char('/') + voice, voice, static_cast<int>(m.captured(2).size())))
            return fail(QStringLiteral("cannot write ") + voice);
    }
    if (!vesk::demo::WriteMusicAndEffects(out))
        return fail(QStringLiteral("cannot write the sounds"));
    return 0;
}
