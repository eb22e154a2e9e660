/*
 * Handlers installed on a TRAR component write its events into a Probe, so a test can open an
 * archive and afterwards compare plain vectors and maps. A test sets the answer functions it
 * needs, calls make, opens or tests an archive, and calls reset before another pass. The handlers
 * hold the probe's address, so the probe must stay where it is and outlive the component;
 * declaring it first ensures that.
 */
#pragma once
// Shared pieces of the RAR component tests: where the library and the fixtures are,
// and a probe that records what the component reports.
#include "services/rar/rar.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vesk::services {

struct Probe {
    std::vector<std::string> listed;
    // Same index as listed: one push per list event.
    std::vector<std::int64_t> positions, archiveSizes;
    std::vector<int> errors;
    std::vector<TRAROperation> operations;
    std::map<std::string, std::string> data;
    std::vector<std::string> chunkOrder; // entry name per chunk
    std::vector<std::pair<std::string, int>> done;
    std::function<std::string(bool header, const std::string& name)> passwordFor;
    std::function<int(const std::string& name)> memoryAnswer;

    std::unique_ptr<TRAR> make(const std::string& dll)
    {
        auto rar = std::make_unique<TRAR>();
        rar->DllName = dll;
        rar->OnError = [this](TRAR&, int code, TRAROperation op) {
            errors.push_back(code);
            operations.push_back(op);
        };
        rar->OnListFile = [this](TRAR&, const TRARFileItem& item, std::int64_t pos, std::int64_t size) {
            listed.push_back(item.FileName);
            positions.push_back(pos);
            archiveSizes.push_back(size);
        };
        rar->OnPasswordRequired = [this](TRAR&, bool header, const std::string& name, std::string& pw, bool& cancel) {
            pw = passwordFor ? passwordFor(header, name) : std::string();
            // Never cancels, so a test without passwordFor answers with an empty password.
            cancel = false;
        };
        rar->OnMemory = [this](TRAR&, const std::string& name, const void* p, std::uint32_t n) {
            // Chunks of one entry are joined in arrival order; the explicit length keeps zero
            // bytes.
            data[name].append(static_cast<const char*>(p), n);
            chunkOrder.push_back(name);
            return memoryAnswer ? memoryAnswer(name) : 0;
        };
        rar->OnFileDone = [this](TRAR&, const std::string& name, int r, std::uint64_t) { done.emplace_back(name, r); };
        return rar;
    }

    // The listing, its positions and the answer functions stay, so an archive can be opened once
    // and tested several times.
    void reset()
    {
        errors.clear();
        operations.clear();
        data.clear();
        chunkOrder.clear();
        done.clear();
    }

    std::set<std::string> listedNames() const { return { listed.begin(), listed.end() }; }

    std::string errorText() const
    {
        std::string s = "errors:";
        for (int e : errors)
            s += " " + std::to_string(e);
        return s;
    }
};

class RarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running.
        if (!std::filesystem::exists(dll()))
            GTEST_SKIP() << "the unrar library is not built: " << dll();
    }
    static std::string dll() { return (test::binDir() / "libunrar.so").string(); }
    static std::string fixture(const std::string& name) { return (test::fixturesDir() / "rar" / name).string(); }
};

} // namespace vesk::services
