/*
 * Reads a tab-separated fixture list into rows and computes SHA-256 in the same hex form, so that
 * a test can compare a member's data with its row directly.
 */
#pragma once
// Rows of the shared RAR fixtures' MANIFEST.tsv, and the SHA-256 they give.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

struct TManifestRow {
    std::string File, Format, Compression, Encryption, Password, Member, Kind;
    unsigned long long Size = 0;
    std::string Crc; // lower-case hex, "-" for folders
    std::string Sha256;
};

inline std::vector<TManifestRow> readManifest(const std::string& path)
{
    std::vector<TManifestRow> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            f.push_back(cell);
        // Column 12 is the last one read, so shorter rows are skipped. An empty cell at the very
        // end is not produced by getline, which makes such a row one cell shorter.
        if (f.size() < 13)
            continue;
        TManifestRow r;
        r.File = f[0];
        r.Format = f[1];
        r.Compression = f[3];
        r.Encryption = f[4];
        r.Password = f[5];
        r.Member = f[6];
        // A dash means no size and becomes 0; other text that is not a number makes stoull throw.
        r.Size = f[7] == "-" ? 0 : std::stoull(f[7]);
        r.Crc = f[8];
        r.Sha256 = f[9];
        r.Kind = f[12];
        rows.push_back(r);
    }
    return rows;
}

// Lower-case hex, as the manifests write it.
inline std::string sha256Hex(std::string_view data)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    char b[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        hex += b;
    }
    return hex;
}

} // namespace vesk::test
