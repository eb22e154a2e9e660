// The demo story as the build packs it: the archive opens with what the engine
// derives from its configuration, holds every file the scenario and the ini
// files name, and its scenario translates and compiles with the game functions.
#include "config/VeskConfig.h"
#include "player/gallery_model.h"
#include "player/game_functions.h"
#include "player/play_thread.h"
#include "player/precompiler.h"
#include "player/resource_loader.h"
#include "script/compiler/compiler.h"
#include "script/compiler/messages.h"
#include "services/sound/sound_decoder.h"
#include "services/store/store.h"
#include "services/sysutils/storage_config.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QImage>
#include <QRegularExpression>
#include <QSet>

#include <dlfcn.h>

#include <memory>
#include <vector>

namespace {

using vesk::services::TVeskStore;

struct TDemoConfig {
    QString Archive;    // full path of the storage archive
    QString ScriptName; // the scenario's member name
    QString Password;   // derived as the engine derives it
    QString Passphrase; // the game's pass-phrase, as an author knows it
};

QString Field(const VeskChar16* s) { return QString::fromUtf16(s); }

// What the engine reads from libVeskConfig beside the program, and the password it derives.
TDemoConfig LoadDemoConfig()
{
    TDemoConfig c;
    const auto lib = vesk::test::binDir() / "libVeskConfig.so";
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << lib;
    if (!handle)
        return c;
    auto proc = reinterpret_cast<TVeskLoadConfig>(dlsym(handle, "VeskLoadConfig"));
    EXPECT_NE(proc, nullptr);
    if (proc) {
        std::vector<char> block(VESK_CONFIG_BLOCK_SIZE, 0);
        auto* cfg = reinterpret_cast<TConfigData*>(block.data());
        const std::u16string exe = QString::fromStdString((vesk::test::binDir() / "vesk").string()).toStdU16String();
        proc(exe.c_str(), cfg);
        // The engine looks for the archive in its own folder (or the one above with "UPARC").
        c.Archive = QString::fromStdString(vesk::test::binDir().string()) + u'/' + Field(cfg->ArchiveName);
        c.ScriptName = QFileInfo(Field(cfg->ScriptPath)).fileName();
        c.Passphrase = Field(cfg->ArchivePassphrase);
        c.Password = vesk::VeskStorageConfig(c.Passphrase, lib);
    }
    dlclose(handle);
    return c;
}

std::unique_ptr<TVeskStore> OpenStore(const QString& archive, const QString& password)
{
    auto store = std::make_unique<TVeskStore>(archive, password);
    store->SetDllName((vesk::test::binDir() / "libunrar.so").string());
    if (!store->OpenFile())
        return nullptr;
    return store;
}

QStringList Lines(const QString& text)
{
    QStringList l = text.split(QRegularExpression(QStringLiteral("\r\n|\n")));
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

class DemoStory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Config = LoadDemoConfig();
        Store = OpenStore(Config.Archive, Config.Password);
    }
    static void TearDownTestSuite() { Store.reset(); }

    void SetUp() override { ASSERT_TRUE(Store) << "cannot open " << Config.Archive.toStdString(); }

    QStringList Member(const char* name) const { return Lines(Store->Extract(QString::fromUtf8(name), false)); }

    static inline TDemoConfig Config;
    static inline std::unique_ptr<TVeskStore> Store;
};

TEST_F(DemoStory, HeadersAreEncryptedWithTheDerivedPassword)
{
    EXPECT_EQ(Config.Password.size(), 32);
    // With encrypted headers nothing at all is listed without the right password.
    for (const QString& wrong : {QString(), QStringLiteral("0123456789abcdef0123456789abcdef")}) {
        const auto other = OpenStore(Config.Archive, wrong);
        EXPECT_TRUE(!other || other->InnerFiles().isEmpty()) << wrong.toStdString();
    }
}

TEST_F(DemoStory, TextMembersAreUtf16WithByteOrderMark)
{
    const QStringList texts{Config.ScriptName,          QStringLiteral("CHARS.ini"),  QStringLiteral("VOLUME.ini"),
                            QStringLiteral("VOICECOMP.ini"), QStringLiteral("CGMODE.ini"), QStringLiteral("CGACCEPTCHAR.ini"),
                            QStringLiteral("TXTWIN.ini")};
    for (const QString& name : texts) {
        const auto bytes = Store->ExtractBytes(name, false);
        ASSERT_TRUE(bytes) << name.toStdString();
        ASSERT_GE(bytes->size(), 4);
        EXPECT_TRUE(bytes->startsWith("\xFF\xFE")) << name.toStdString();
        EXPECT_FALSE(Store->Extract(name, false).contains(QChar::ReplacementCharacter)) << name.toStdString();
    }
    // The voice compressor lines all read (the first line is a heading).
    QStringList skipped;
    EXPECT_EQ(vesk::player::ParseVoiceComp(Member("VOICECOMP.ini"), &skipped).size(), 1u);
    EXPECT_TRUE(skipped.isEmpty()) << skipped.join(u'|').toStdString();
}

TEST_F(DemoStory, EveryNamedFileIsInTheArchiveAndReadable)
{
    const QStringList scenario = Member(Config.ScriptName.toUtf8().constData());
    ASSERT_GT(scenario.size(), 50);
    QSet<QString> named;
    // Files the scenario names in quotes, and the voices behind its lines.
    static const QRegularExpression quoted(QStringLiteral("'([^']+\\.(png|jpg|ogg|wav))'"));
    for (const QString& line : scenario)
        for (auto it = quoted.globalMatch(line); it.hasNext();)
            named << it.next().captured(1);
    QStringList voices;
    vesk::player::ListUpVoices(scenario, voices);
    EXPECT_EQ(voices.size(), 17); // the colon form ("」:v_haru_002.ogg") included
    for (const QString& v : voices)
        named << v;
    // Files the ini files name.
    static const QRegularExpression file(QStringLiteral("^File=(.+)$"));
    for (const char* ini : {"CGMODE.ini", "TXTWIN.ini"})
        for (const QString& line : Member(ini))
            if (const auto m = file.match(line); m.hasMatch())
                named << m.captured(1);
    // Files the engine itself looks for.
    for (const char* fixed : {"makerscreen.png", "Camera.wav", "TEXTBACK.png", "SAVEBACK.png", "LOADBACK.png",
                              "ITEMBACK.png", "CHARS.ini", "VOLUME.ini", "VOICECOMP.ini", "CGMODE.ini",
                              "CGACCEPTCHAR.ini", "TXTWIN.ini"})
        named << QString::fromLatin1(fixed);
    EXPECT_GE(named.size(), 40);

    for (const QString& name : named) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(Store->HasInnerFile(name));
        const auto bytes = Store->ExtractBytes(name, false);
        ASSERT_TRUE(bytes);
        if (name.endsWith(QStringLiteral(".png")) || name.endsWith(QStringLiteral(".jpg"))) {
            EXPECT_FALSE(QImage::fromData(*bytes).isNull());
        } else if (name.endsWith(QStringLiteral(".ogg")) || name.endsWith(QStringLiteral(".wav"))) {
            auto data = std::make_shared<const std::vector<uint8_t>>(bytes->begin(), bytes->end());
            const auto decoder = vesk::services::TSoundDecoder::Open(data, false);
            ASSERT_TRUE(decoder);
            EXPECT_GT(decoder->LengthSeconds(), 0.05);
        }
    }
    // The ending song outlasts the staff roll's 5 s lead and the gallery lists only members.
    auto song = Store->ExtractBytes(QStringLiteral("bgm_ending.ogg"), false);
    ASSERT_TRUE(song);
    const auto decoder = vesk::services::TSoundDecoder::Open(
        std::make_shared<const std::vector<uint8_t>>(song->begin(), song->end()), false);
    ASSERT_TRUE(decoder);
    EXPECT_GT(decoder->LengthSeconds(), 20.0);
}

// The gallery after the ending: every entry is in the archive, and the
// characters the story shows can be posed in the full view, each pose with
// its blushed picture.
TEST_F(DemoStory, GalleryEntriesAndPoses)
{
    const QStringList scenario = Member(Config.ScriptName.toUtf8().constData());
    EXPECT_TRUE(scenario.filter(QStringLiteral("showcgmode(")).size() == 1);
    QStringList shown;
    static const QRegularExpression chara(QStringLiteral("char\\d\\('([^']+\\.png)'\\)"));
    for (const QString& line : scenario)
        if (const auto m = chara.match(line); m.hasMatch())
            shown << m.captured(1);
    const auto menu = vesk::player::BuildPoseMenu(shown, Member("CGACCEPTCHAR.ini"));
    ASSERT_EQ(menu.size(), 2u);
    for (const auto& who : menu) {
        EXPECT_GE(who.Poses.size(), 2u) << who.Name.toStdString();
        for (const auto& pose : who.Poses)
            EXPECT_TRUE(Store->HasInnerFile(vesk::player::BlushName(pose.Resource))) << pose.Resource.toStdString();
    }
    int pictures = 0, songs = 0;
    static const QRegularExpression file(QStringLiteral("^File=(.+)$"));
    for (const QString& line : Member("CGMODE.ini"))
        if (const auto m = file.match(line); m.hasMatch()) {
            EXPECT_TRUE(Store->HasInnerFile(m.captured(1))) << m.captured(1).toStdString();
            (m.captured(1).endsWith(QStringLiteral(".ogg")) ? songs : pictures) += 1;
        }
    EXPECT_GE(pictures, 5);
    EXPECT_GE(songs, 3);
}

// The 52 declarations as the player registers them with the script host.
std::vector<std::string> GameFunctionDeclarations()
{
    auto player = vesk::player::TPlayThread::Create(QStringLiteral("mainscript.pas"), QString(), QString(), nullptr,
                                                    nullptr, nullptr);
    auto functions = vesk::player::TGameFunctions::Create(player, nullptr, nullptr);
    functions->Register();
    std::vector<std::string> decls;
    for (const auto& f : player->GameFunctions())
        decls.push_back(f.Decl);
    return decls;
}

TEST_F(DemoStory, ScenarioTranslatesAndCompiles)
{
    QStringList program = Member(Config.ScriptName.toUtf8().constData());
    ASSERT_NO_THROW(vesk::player::PreCompiler(program));
    // Every written label can be reached through the dispatch block.
    for (const char* label : {"crossroads", "to_lighthouse", "at_harbor", "lights_on", "the_end"}) {
        const QString go = QStringLiteral("if (_GOLABEL_ = '%1') then goto %1;").arg(QLatin1String(label));
        EXPECT_TRUE(program.join(u'\n').contains(go)) << label;
    }

    const auto decls = GameFunctionDeclarations();
    EXPECT_EQ(decls.size(), 52u);
    vesk::script::TPSPascalCompiler comp;
    comp.OnUses = [&decls](vesk::script::TPSPascalCompiler& c, const std::string& name) {
        if (name != "SYSTEM")
            return false;
        for (const auto& d : decls)
            if (!c.AddHostFunction(d))
                return false;
        return true;
    };
    std::string text;
    for (const QString& line : program)
        text += line.toStdString() + '\n';
    const bool ok = comp.Compile(text);
    std::string messages;
    for (size_t i = 0; i < comp.GetMsgCount(); ++i)
        if (dynamic_cast<vesk::script::TPSPascalCompilerError*>(comp.GetMsg(i)))
            messages += comp.GetMsg(i)->MessageToString() + '\n';
    EXPECT_TRUE(ok) << messages;
    EXPECT_TRUE(messages.empty()) << messages;
}

// A game maker's set of volumes: the demo taken out through the engine's reading
// path and packed again by vesk-pack into three volumes plays to its end.
TEST_F(DemoStory, PackedInThreeVolumesPlaysToTheEnd)
{
    const auto dir = vesk::test::freshTempDir("demo-volumes");
    const QString content = QString::fromStdString((dir / "content").string());
    const QString pack = QString::fromStdString((vesk::test::binDir() / "vesk-pack").string());
    // The password goes in the environment, never on a command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESK_PASSWORD"), Config.Password);
    auto run = [&env](const QString& program, const QStringList& args, int ms) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(5000);
            return std::make_pair(-1, QStringLiteral("did not finish"));
        }
        return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                              QString::fromUtf8(p.readAllStandardError()));
    };
    auto r = run(pack, {QStringLiteral("x"), Config.Archive, content}, 60000);
    ASSERT_EQ(r.first, 0) << r.second.toStdString();
    const QStringList names = QDir(content).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    qint64 total = 0;
    for (QDirIterator it(content, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        total += QFileInfo(it.next()).size();
    ASSERT_GT(total, 0);
    const QString volumes = QString::fromStdString((dir / "storage.rar").string());
    r = run(pack,
            QStringList{QStringLiteral("a"), volumes, QStringLiteral("--encrypt-headers"), QStringLiteral("-v"),
                        QString::number(total / 3 + total / 50 + 65536), QStringLiteral("-C"), content,
                        QStringLiteral("--")} +
                names,
            60000);
    ASSERT_EQ(r.first, 0) << r.second.toStdString();
    ASSERT_TRUE(std::filesystem::exists(dir / "storage.part3.rar"));
    ASSERT_FALSE(std::filesystem::exists(dir / "storage.part4.rar"));

    r = run(QString::fromStdString((vesk::test::binDir() / "vesk-headless").string()),
            {QString::fromStdString((dir / "storage.part1.rar").string()), QStringLiteral("--save-dir"),
             QString::fromStdString((dir / "save").string()), QStringLiteral("--password"), Config.Password,
             QStringLiteral("--script"), Config.ScriptName},
            120000);
    EXPECT_EQ(r.first, 0) << r.second.toStdString();
}

// The game window run by an author with -ERROUT on a story of their own, packed
// with the game's pass-phrase: the picture the story lacks is named once at its
// line, the run-time error once at its line, both on the error output, and the
// text log the error opens asks for no "TEXTBACK.png" the archive does not list.
TEST_F(DemoStory, TheWindowTellsAnAuthorsErrorsOnceOnTheErrorOutput)
{
    const auto dir = vesk::test::freshTempDir("window-errout");
    const QString game = QString::fromStdString((dir / "game").string());
    const QString story = QString::fromStdString((dir / "story").string());
    ASSERT_TRUE(QDir().mkpath(game));
    ASSERT_TRUE(QDir().mkpath(story));
    const QString runtime = QString::fromStdString((dir / "runtime").string());
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The program with the libraries it loads from its own folder, copied: its save
    // folder is made beside it.
    for (const char* file : {"vesk", "libVeskConfig.so", "libunrar.so"})
        ASSERT_TRUE(QFile::copy(QString::fromStdString((vesk::test::binDir() / file).string()), game + u'/' + file)) << file;
    {
        QFile f(story + u'/' + Config.ScriptName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\tvar\n\t  a: Integer;\n\tbegin\n#back('nosuch.png');\n#a := 0;\n#a := 10 div a;\n\tend.\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VESK_PASSWORD"));
    env.insert(QStringLiteral("VESK_PASSPHRASE"), Config.Passphrase);
    QProcess pack;
    pack.setProcessEnvironment(env);
    pack.start(QString::fromStdString((vesk::test::binDir() / "vesk-pack").string()),
               {QStringLiteral("a"), QFileInfo(Config.Archive).fileName().prepend(game + u'/'),
                QStringLiteral("--encrypt-headers"), QStringLiteral("-C"), story, Config.ScriptName});
    ASSERT_TRUE(pack.waitForFinished(60000));
    ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().toStdString();

    env.remove(QStringLiteral("VESK_PASSPHRASE"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.string()));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::SeparateChannels);
    window.start(game + QStringLiteral("/vesk"), {QStringLiteral("-ERROUT")});
    ASSERT_TRUE(window.waitForStarted(10000));
    QString errors;
    QElapsedTimer clock;
    clock.start();
    // The error opens the text log; a moment more lets it be built.
    while (!errors.contains(QStringLiteral("Division by zero")) && clock.elapsed() < 60000 &&
           window.state() == QProcess::Running) {
        window.waitForReadyRead(200);
        errors += QString::fromUtf8(window.readAllStandardError());
    }
    window.waitForFinished(1500);
    window.kill();
    window.waitForFinished(10000);
    errors += QString::fromUtf8(window.readAllStandardError());
    const QStringList lines = errors.split(u'\n');
    EXPECT_EQ(lines.filter(QStringLiteral("nosuch.png")).join(u'|').toStdString(),
              QStringLiteral("ImageFile Loading-error: nosuch.png (not in the storage) in %1(4:2)")
                  .arg(Config.ScriptName)
                  .toStdString())
        << errors.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Division by zero")).join(u'|').toStdString(),
              QStringLiteral("Division by zero in %1(6:2)").arg(Config.ScriptName).toStdString())
        << errors.toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("TEXTBACK")).isEmpty()) << errors.toStdString();
}

} // namespace
