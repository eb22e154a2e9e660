/*
 * Gives the store tests their fixture, archives and comparable bytes. SetUp skips a test when the
 * RAR writer or the unrar library is absent and otherwise makes a temporary directory named after
 * the test; makeArchive writes into that directory, and openStore opens the resulting path with
 * the same password. pattern and qbytes supply the content and its Qt form.
 */
#pragma once
// Archives for the store tests, written at run time by the project's RAR writer.
#include "services/store/store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(VESK_HAVE_RAR_WRITER)
#include "rar5_writer.h"
#endif

namespace vesk::services {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::string unrarLibrary() { return (test::binDir() / "libunrar.so").string(); }

// Bytes that differ per entry and per position, so a mix-up shows.
inline std::string pattern(const std::string& seed, std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 2166136261u;
    for (char c : seed)
        x = (x ^ std::uint8_t(c)) * 16777619u;
    // The size does not enter the state, so a shorter pattern is a prefix of a longer one with the
    // same seed. Entries that must be told apart need different seeds.
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if !defined(VESK_HAVE_RAR_WRITER)
        GTEST_SKIP() << "the RAR writer is not built";
#else
        if (!std::filesystem::exists(unrarLibrary()))
            GTEST_SKIP() << "the unrar library is not built";
        dir = test::freshTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
#endif
    }

    std::filesystem::path makeArchive(const std::string& file, const Entries& entries, const std::string& password = "",
                                      bool encryptHeaders = false)
    {
        const auto path = dir / file;
#if defined(VESK_HAVE_RAR_WRITER)
        vesk::pack::TRar5Writer w;
        vesk::pack::TRar5WriterOptions o;
        o.Password = password;
        o.EncryptHeaders = encryptHeaders;
        o.KdfCount = 15;
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a path. A failed write marks the test failed but does not stop it.
        EXPECT_TRUE(w.open(path, o)) << w.error();
        for (const auto& [name, data] : entries)
            EXPECT_TRUE(w.addMemory(name, data)) << w.error();
        EXPECT_TRUE(w.finish()) << w.error();
#else
        (void)entries;
        (void)password;
        (void)encryptHeaders;
#endif
        return path;
    }

    std::unique_ptr<TVeskStore> openStore(const std::filesystem::path& archive, const std::string& password = "")
    {
        auto store = std::make_unique<TVeskStore>(QString::fromStdString(archive.string()),
                                                  QString::fromStdString(password));
        store->SetDllName(unrarLibrary());
        EXPECT_TRUE(store->OpenFile());
        return store;
    }

    std::filesystem::path dir;
};

// Passing the size keeps zero bytes, which pattern can produce anywhere.
inline QByteArray qbytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

} // namespace vesk::services
