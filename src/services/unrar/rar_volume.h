// Volume files of a multi-volume set and the naming of the next volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::unrar {

// The name of the volume after `path`: "name.part01.rar" -> "name.part02.rar"
// (the number keeps its width and grows when it must), "name.rar" -> "name.r00",
// "name.r99" -> "name.s00". Empty when the name has no volume form.
std::string nextVolumeName(const std::string& path);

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
