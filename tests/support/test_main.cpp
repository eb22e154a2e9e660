// Shared main of the test programs: the Qt application object a folder's tests
// need (none, core, gui or widgets), then GoogleTest.
#include "test_support.h"

#include <gtest/gtest.h>

#if !defined(VESK_TEST_NO_QT)
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#endif

#include <cstdlib>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace vesk::test {

std::filesystem::path freshTempDir(const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VESK_TEST_TMP) / (std::to_string(::getpid()) + "-" + name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

} // namespace vesk::test

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Sound goes to SDL's silent driver unless the caller picked one: tests of the SDL
    // output then run the same on machines with and without a sound card.
    if (!std::getenv("SDL_AUDIODRIVER"))
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
#if !defined(VESK_TEST_NO_QT)
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::unique_ptr<QCoreApplication> app;
#if defined(VESK_TEST_APP_WIDGETS)
    app = std::make_unique<QApplication>(argc, argv);
#elif defined(VESK_TEST_APP_GUI)
    app = std::make_unique<QGuiApplication>(argc, argv);
#elif defined(VESK_TEST_APP_CORE)
    app = std::make_unique<QCoreApplication>(argc, argv);
#endif
#endif
    return RUN_ALL_TESTS();
}
