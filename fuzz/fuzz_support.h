// Helpers shared by the fuzz targets: inputs handed to code that only reads
// from a path, and a private folder for targets that need one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace kov_fuzz {

// One in-memory file (memfd), rewritten with every input; readers open it
// through /proc/self/fd, so no input ever reaches the disk.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void assign(const std::uint8_t* data, std::size_t size);
    std::filesystem::path path() const;

private:
    int fd_ = -1;
};

// A fresh folder under the temporary folder, made on first use and removed
// when the process exits normally. scripts/fuzz points TMPDIR at a folder of
// its own, so a crashed run leaves nothing behind either.
const std::filesystem::path& run_dir();

// Empties `folder` (creating it when needed).
void reset_dir(const std::filesystem::path& folder);

}  // namespace kov_fuzz
