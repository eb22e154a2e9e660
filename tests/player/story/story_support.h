#pragma once
// The fixture story of tests/player/story/data packed into a storage archive
// (pictures and sounds are made here, tiny), and the headless player run over it.
#include "support/test_support.h"
#include "support/utf16_text.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(VESK_HAVE_RAR_WRITER)
#include "rar5_writer.h"
#endif

namespace vesk::test::story {

inline QString StoryDataDir() { return QString::fromStdString((sourceDir() / "tests/player/story/data").string()); }

inline std::string ImageBytes(int w, int h, QColor color, const char* format)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes.toStdString();
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The pictures and sounds the fixture story names. Only "bg_street.jpg" is a
// JPEG, so the ending roll has exactly one picture to show.
inline Entries StoryMedia()
{
    Entries e;
    for (const char* n : {"bg_room.png", "ch_mika.png", "ch_ren.png", "ch_old.png", "side_mika.png", "staffroll.png",
                          "icon_default.png", "icon_mika.png", "item_key.png", "item_map.png"})
        e.emplace_back(n, ImageBytes(8, 6, QColor(40, 80, 120), "PNG"));
    e.emplace_back("bg_street.jpg", ImageBytes(8, 6, QColor(200, 180, 90), "JPG"));
    e.emplace_back("anim_sparkle.png", ImageBytes(32, 16, QColor(250, 250, 250), "PNG"));
    for (const char* n : {"bgm_theme.wav", "bgm_end.wav", "se_door.wav", "se_step.wav", "se_bell.wav", "v_mika_001.wav",
                          "v_mika_002.wav", "v_ren_001.wav", "v_ren_002.wav", "OnClick.wav", "OnMouseOver.wav"})
        e.emplace_back(n, WavBytes());
    return e;
}

// The story folder's text files (the scenario replaced when given), UTF-16.
inline Entries StoryTexts(const QString& scenario = {})
{
    Entries e;
    const QDir dir(StoryDataDir());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        QString text = QString::fromUtf8(f.readAll());
        if (name == QStringLiteral("mainscript.pas") && !scenario.isEmpty())
            text = scenario;
        e.emplace_back(name.toStdString(), Utf16(text));
    }
    return e;
}

// Writes the archive; false (and the caller skips) when the writer is not built.
inline bool WriteArchive(const std::filesystem::path& path, const Entries& entries)
{
#if defined(VESK_HAVE_RAR_WRITER)
    if (!std::filesystem::exists(binDir() / "libunrar.so"))
        return false;
    vesk::pack::TRar5Writer w;
    vesk::pack::TRar5WriterOptions o;
    o.Password = "pw";
    o.KdfCount = 15;
    if (!w.open(path, o))
        return false;
    for (const auto& [name, data] : entries)
        w.addMemory(name, data);
    return w.finish();
#else
    (void)path;
    (void)entries;
    return false;
#endif
}

struct HeadlessRun {
    int status = -1;
    QStringList lines;
    QString err;
};

// Runs vesk-headless over an archive; bounded, never hangs the test.
inline HeadlessRun Headless(const QString& archive, const QString& saveDir, const QStringList& extra, int ms = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QString::fromStdString((binDir() / "vesk-headless").string()),
            QStringList{archive, "--save-dir", saveDir, "--password", "pw", "--script", "mainscript.pas"} + extra);
    HeadlessRun r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "vesk-headless did not finish";
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    r.lines = out.split(u'\n');
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace vesk::test::story
