/*
 * Derives the names the next volume of a multi-volume set may have and reads an open volume by
 * position. The naming half works on the path string alone and touches no file, so a caller can
 * test its candidates in order with isRegularFile. The reading half owns one descriptor per
 * object: open records the size, readAt checks requests against it, and a move hands the
 * descriptor over.
 */
#include "rar_volume.h"

#include "unrar_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

namespace vesk::unrar {

namespace {

// Only a is folded to lower case, so b must already be lower case.
bool iequals(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && !b[i];
}

// Adds one to the decimal digits s[first, last), widening the number when it overflows.
void incrementDigits(std::string& s, size_t first, size_t last)
{
    // Works from the last digit with a carry: "09" becomes "10", while "99" turns to "00" and then
    // gains a leading 1, giving "100".
    size_t i = last;
    while (i > first) {
        --i;
        if (s[i] != '9') {
            ++s[i];
            return;
        }
        s[i] = '0';
    }
    s.insert(first, "1");
}

} // namespace

std::vector<std::string> nextVolumeNames(const std::string& path, bool newNumbering)
{
    std::vector<std::string> names;
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, as in "/a.b/name", and is no extension.
    if (dot == std::string::npos || dot < base)
        return names;
    const std::string ext = path.substr(dot + 1);
    const std::string stem = path.substr(0, dot);
    auto allDigits = [](const std::string& t) {
        if (t.empty())
            return false;
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        return true;
    };
    if (iequals(ext, "rar")) {
        // "name.part7.rar", "name.000.rar": the last number of the stem counts up.
        std::string counted;
        // The scan stops at base, so digits in a directory name are not counted up.
        size_t d = stem.size();
        while (d > base && std::isdigit(static_cast<unsigned char>(stem[d - 1])))
            --d;
        if (d < stem.size()) {
            counted = stem;
            incrementDigits(counted, d, counted.size());
            counted += path.substr(dot);
        }
        // The case of the first extension letter carries over: "NAME.RAR" leads to "NAME.R00".
        const std::string old = stem + (ext[0] == 'R' ? ".R00" : ".r00");
        if (!counted.empty() && newNumbering)
            names.push_back(counted);
        names.push_back(old);
        if (!counted.empty() && !newNumbering)
            names.push_back(counted);
        return names;
    }
    // "name.001", "name.002" ...: the whole extension is the number.
    if (allDigits(ext)) {
        std::string next = path;
        incrementDigits(next, dot + 1, next.size());
        names.push_back(next);
        return names;
    }
    // Old naming: .r00 .. .r99, then .s00 and on.
    if (ext.size() == 3 && std::isalpha(static_cast<unsigned char>(ext[0])) &&
        std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))) {
        // ".r09" gives 10 and so ".r10"; ".r99" gives 100, which restarts at 00 under the next
        // letter. After z99 there is no further name.
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        char letter = ext[0];
        if (n == 100) {
            n = 0;
            if (letter == 'z' || letter == 'Z')
                return names;
            ++letter;
        }
        std::string next = stem + '.';
        next += letter;
        next += static_cast<char>('0' + n / 10);
        next += static_cast<char>('0' + n % 10);
        names.push_back(next);
    }
    return names;
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TVolumeFile::~TVolumeFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
TVolumeFile::TVolumeFile(TVolumeFile&& o) noexcept
    : FFd(std::exchange(o.FFd, -1)), FSize(o.FSize), FPath(std::move(o.FPath))
{
}

TVolumeFile& TVolumeFile::operator=(TVolumeFile&& o) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &o) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = std::exchange(o.FFd, -1);
        FSize = o.FSize;
        FPath = std::move(o.FPath);
    }
    return *this;
}

int TVolumeFile::open(const std::string& path)
{
    FPath = path;
    FFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        return ERAR_EOPEN;
    // Checking the descriptor rather than the path examines the very file that was opened.
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))
        return ERAR_EOPEN;
    FSize = static_cast<uint64_t>(st.st_size);
    return ERAR_SUCCESS;
}

bool TVolumeFile::readAt(uint64_t pos, void* buf, size_t n) const
{
    // Comparing n with FSize - pos cannot overflow as pos + n could, and the test before it keeps
    // the subtraction from wrapping. With size 100 and pos 90, n may be at most 10.
    if (FFd < 0 || pos > FSize || n > FSize - pos)
        return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        // pread leaves the file offset alone and may return fewer bytes than asked, hence the
        // loop. Zero here means the file shrank after open.
        const ssize_t r = ::pread(FFd, p, n, static_cast<off_t>(pos));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        pos += static_cast<uint64_t>(r);
    }
    return true;
}

} // namespace vesk::unrar
