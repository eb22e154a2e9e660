// Golden corpus: every data/*.pas program is compiled, run, written out,
// loaded again and run again; both runs must print exactly data/*.out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script_host.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

fs::path DataDir() { return vesk::test::sourceDir() / "tests/script/compiler/codegen/data"; }

// Binary mode keeps every byte, which both the exact output comparison and the reloaded container
// need. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> CorpusNames()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(DataDir()))
        if (e.path().extension() == ".pas")
            names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the order of the tests the same on each
    // machine.
    std::sort(names.begin(), names.end());
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

// Compiling and loading use ASSERT because nothing after them makes sense if they fail; a wrong
// output is only an EXPECT, so the reloaded run is still checked.
TEST_P(Corpus, RunsAfterCompileAndAfterReload)
{
    const std::string name = GetParam();
    const std::string expected = ReadFile(DataDir() / (name + ".out"));
    auto c = vesk::test::CompileProgram(ReadFile(DataDir() / (name + ".pas")));
    std::string msgs;
    for (auto& m : c.messages)
        msgs += m + "\n";
    ASSERT_TRUE(c.ok) << msgs;

    auto first = vesk::test::RunContainer(c.container);
    ASSERT_TRUE(first.loaded) << first.error;
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.out, expected);

    const fs::path file = vesk::test::freshTempDir("codegen_" + name) / "program.bin";
    {
        // The inner scope closes the stream, and so flushes it, before the file is read back
        // below.
        std::ofstream f(file, std::ios::binary);
        f << c.container;
    }
    auto second = vesk::test::RunContainer(ReadFile(file));
    ASSERT_TRUE(second.loaded) << second.error;
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.out, expected);
}

// The file stem becomes the test name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, Corpus, ::testing::ValuesIn(CorpusNames()),
                         [](const auto& info) { return info.param; });

} // namespace
