// Volume files of a multi-volume set and the naming of the next volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::unrar {

// The names the volume after `path` may have, the likelier first. Sets are
// named in several ways: "name.part01.rar" -> "name.part02.rar" and
// "name.000.rar" -> "name.001.rar" (the last number before ".rar" counts up,
// keeping its width and growing when it must), "name.rar" -> "name.r00" and
// "name.r99" -> "name.s00", "name.001" -> "name.002". Where a name allows both a
// counted and an ".r00" form, `newNumbering` (the archive's flag) puts the
// counted one first. Empty when the name has no volume form.
std::vector<std::string> nextVolumeNames(const std::string& path, bool newNumbering);

// One open volume file, read by position.
class TVolumeFile {
public:
    TVolumeFile() = default;
    ~TVolumeFile();
    TVolumeFile(TVolumeFile&& o) noexcept;
    TVolumeFile& operator=(TVolumeFile&& o) noexcept;
    TVolumeFile(const TVolumeFile&) = delete;
    TVolumeFile& operator=(const TVolumeFile&) = delete;

    // ERAR_SUCCESS or ERAR_EOPEN (missing, unreadable, not a regular file).
    int open(const std::string& path);
    bool readAt(uint64_t pos, void* buf, size_t n) const;
    uint64_t size() const { return FSize; }
    const std::string& path() const { return FPath; }

private:
    int FFd = -1;
    uint64_t FSize = 0;
    std::string FPath;
};

bool isRegularFile(const std::string& path);

} // namespace vesk::unrar
