#pragma once
// Fixtures of the player's picture, sound, menu and save tests: a small
// archive written at run time, and a play thread with a fake script host, the
// recording stage and the game functions.
#include "player/game_functions.h"
#include "player/play_test_support.h"
#include "player/stage_recording_view.h"
#include "support/png_bytes.h"
#include "support/test_support.h"
#include "support/utf16_text.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(VESK_HAVE_RAR_WRITER)
#include "rar5_writer.h"
#endif

namespace vesk::test {

inline std::string PngBytes(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    // A marker pixel in the top-left corner shows a mirror.
    img.setPixelColor(0, 0, QColor(255, 0, 0));
    return EncodedPng(img).toStdString();
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds and opens an archive; null (and the test skipped by the caller) when
// the writer or the unrar library is not built.
inline std::shared_ptr<services::TVeskStore> MakeStore(const std::filesystem::path& dir, const Entries& entries,
                                                       const std::string& password = "pw")
{
#if defined(VESK_HAVE_RAR_WRITER)
    const auto lib = binDir() / "libunrar.so";
    if (!std::filesystem::exists(lib))
        return nullptr;
    const auto path = dir / "storage.rar";
    vesk::pack::TRar5Writer w;
    vesk::pack::TRar5WriterOptions o;
    o.Password = password;
    o.KdfCount = 15;
    if (!w.open(path, o))
        return nullptr;
    for (const auto& [name, data] : entries)
        w.addMemory(name, data);
    if (!w.finish())
        return nullptr;
    auto store = std::make_shared<services::TVeskStore>(QString::fromStdString(path.string()),
                                                        QString::fromStdString(password));
    store->SetDllName(lib.string());
    if (!store->OpenFile())
        return nullptr;
    return store;
#else
    (void)dir;
    (void)entries;
    (void)password;
    return nullptr;
#endif
}

struct RestFixture {
    vesk::player::TStageMainView view;
    QObject context;
    FakeHost* host = nullptr;
    std::shared_ptr<vesk::player::TPlayThread> play;
    std::shared_ptr<vesk::player::TGameFunctions> game;
    QStringList logs;

    explicit RestFixture(std::function<bool(FakeHost&)> body = {})
    {
        auto h = std::make_unique<FakeHost>();
        h->Body = std::move(body);
        host = h.get();
        play = vesk::player::TPlayThread::Create("story.txt", "storage.rar", "pw", &view, &context, std::move(h));
        game = vesk::player::TGameFunctions::Create(play, &view, &view);
        view.Functions = game;
        game->Register();
        play->SetScenario({QStringLiteral("line")});
    }
    ~RestFixture()
    {
        play->Terminate();
        PumpUntil([&] { return play->WaitFor(0); }, 5000);
    }
    bool Run(int ms = 10000) { return PlayToEnd(*play, ms); }
    // Runs one record through the executor as the main window does.
    bool Exec(std::intptr_t code, const QString& d1 = {}, const QString& d2 = {}, const QString& d3 = {},
              const QString& d4 = {})
    {
        vesk::player::TSyncData d;
        d.Data0 = code;
        d.Data1 = d1;
        d.Data2 = d2;
        d.Data3 = d3;
        d.Data4 = d4;
        return play->MasterSync(d, [] {});
    }
    QString Snap(const QString& section, const QString& key)
    {
        return play->WithSaveData([&](TMemIniFile& ini) { return ini.ReadString(section, key, QStringLiteral("<none>")); });
    }
};

} // namespace vesk::test
