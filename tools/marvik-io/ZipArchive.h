// A zip archive (PKWARE's APPNOTE.TXT, version 1.0 features only) written
// front to back: each entry stored as it is, without compression, with its
// CRC-32, then the central directory. Enough for a sigrok session file;
// nothing is read back and nothing is kept but the directory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace marvik::io {

// The CRC-32 of zip and PNG (ISO 3309, reflected polynomial 0xEDB88320),
// continued from `crc` (0 for a start).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// The time as an MS-DOS date (high 16 bits) and time (low 16 bits), UTC, to
// two seconds; 1980-01-01 00:00 for anything earlier.
std::uint32_t DosDateTime(std::chrono::system_clock::time_point time);

class ZipWriter {
public:
    // Writes to `file` from where it stands; `modified` is every entry's time.
    ZipWriter(std::FILE* file, std::chrono::system_clock::time_point modified);

    // Writes one entry, header and data. False when it could not be written
    // (Error() says why); every later call then fails too.
    bool Add(const std::string& name, const std::uint8_t* data, std::size_t size);
    bool Add(const std::string& name, const std::string& text);
    // Writes the central directory and its end record and flushes the file.
    // No Add after it.
    bool Finish();

    // Why the first failed write failed: an errno value (ENOSPC, EBADF, ...),
    // EFBIG for an archive past the 4 GiB or 65,535 entries that zip's
    // fields without the ZIP64 extension hold; 0 while all went well.
    int Error() const noexcept { return error_; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0; // of its local header
    };

    bool Write(const std::vector<std::uint8_t>& bytes);
    bool Write(const std::uint8_t* data, std::size_t size);

    std::FILE* file_;
    std::uint32_t dosTime_;
    std::uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    int error_ = 0;
};

} // namespace marvik::io
