/*
 * Writes a zip of stored entries front to back, without seeking, so an entry must be whole in
 * memory for its checksum and size to precede its data. Add writes a local header and the data,
 * then notes the entry; Finish repeats those notes as the central directory and must come last.
 * Offsets count from the writer's own first byte. The first error sticks, and later writes are
 * refused.
 */
#include "ZipArchive.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <limits>

namespace marvik::io {

namespace {

constexpr std::uint32_t LocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t EndOfDirectorySignature = 0x06054B50;
constexpr std::uint16_t VersionNeeded = 10; // 1.0: stored entries, no directories
constexpr std::uint16_t MethodStored = 0;
// Without ZIP64, offsets and sizes are 32-bit and the entry count 16-bit.
constexpr std::uint64_t MaximumOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t MaximumEntries = std::numeric_limits<std::uint16_t>::max();

// Entry n is what shifting the byte n out, low bit first, does to the checksum; worked out at
// compile time, it leaves Crc32 one lookup a byte.
constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < table.size(); ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Little-endian fields, as every zip header has them.
class Fields {
public:
    // Keeps the low 16 bits and drops the rest silently, so the caller must know that the value
    // fits. Through U32, 0x04034B50 becomes 50 4B 03 04.
    Fields& U16(std::uint32_t value)
    {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        return *this;
    }
    Fields& U32(std::uint32_t value) { return U16(value & 0xFFFF).U16(value >> 16); }
    Fields& Text(const std::string& text)
    {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The fields that the local header and the directory's entry share, from
// "version needed" to the name's length.
Fields& Common(Fields& fields, std::uint32_t dosTime, std::uint32_t crc, std::uint32_t size,
               std::size_t nameLength)
{
    return fields.U16(VersionNeeded)
        .U16(0) // flags
        .U16(MethodStored)
        .U16(dosTime & 0xFFFF)
        .U16(dosTime >> 16)
        .U32(crc)
        .U32(size) // compressed: stored as it is
        .U32(size)
        .U16(static_cast<std::uint32_t>(nameLength));
}

} // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc)
{
    // The inversions here and at the return cancel between calls, so a result passed back as crc
    // continues the sum over the next block. Empty data gives crc back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = CrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t DosDateTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr || parts.tm_year < 80) {
        return (1U << 5 | 1U) << 16; // 1980-01-01 00:00:00
    }
    // Years count from 1980 and seconds go in twos: 2026-12-19 00:12:34 UTC gives date 0x5D93 and
    // time 0x0191, together 0x5D930191.
    const auto date = static_cast<std::uint32_t>((parts.tm_year - 80) << 9 |
                                                 (parts.tm_mon + 1) << 5 | parts.tm_mday);
    const auto clock =
        static_cast<std::uint32_t>(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    return date << 16 | clock;
}

ZipWriter::ZipWriter(std::FILE* file, std::chrono::system_clock::time_point modified)
    : file_(file), dosTime_(DosDateTime(modified))
{
}

bool ZipWriter::Write(const std::uint8_t* data, std::size_t size)
{
    if (error_ != 0) {
        return false;
    }
    // Refused before a byte goes out, so that offset_ stays within what a 32-bit field can hold.
    if (offset_ + size > MaximumOffset) {
        error_ = EFBIG;
        return false;
    }
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    offset_ += size;
    return true;
}

bool ZipWriter::Write(const std::vector<std::uint8_t>& bytes)
{
    return Write(bytes.data(), bytes.size());
}

bool ZipWriter::Add(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    if (error_ == 0 && (entries_.size() >= MaximumEntries || size > MaximumOffset)) {
        error_ = EFBIG;
    }
    if (error_ != 0) {
        return false;
    }
    // Taken before the header is written, while offset_ is still where that header will start. The
    // size check above keeps the cast from cutting anything off.
    const Entry entry{name, Crc32(data, size), static_cast<std::uint32_t>(size),
                      static_cast<std::uint32_t>(offset_)};
    Fields header;
    header.U32(LocalHeaderSignature);
    Common(header, dosTime_, entry.crc, entry.size, name.size()).U16(0).Text(name); // no extra
    if (!Write(header.Bytes()) || !Write(data, size)) {
        return false;
    }
    // Noted only once header and data have both been accepted, so the directory lists no entry
    // that was cut short.
    entries_.push_back(entry);
    return true;
}

bool ZipWriter::Add(const std::string& name, const std::string& text)
{
    return Add(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool ZipWriter::Finish()
{
    // Fixed before the loop moves offset_ on; the difference afterwards is the directory's size.
    // With one entry "version" of 1 byte, the directory starts at 30 + 7 + 1 = 38 and is 46 + 7 =
    // 53 bytes long.
    const std::uint64_t directoryStart = offset_;
    for (const Entry& entry : entries_) {
        Fields header;
        header.U32(CentralHeaderSignature).U16(VersionNeeded); // made by: MS-DOS attributes
        Common(header, dosTime_, entry.crc, entry.size, entry.name.size())
            .U16(0) // extra
            .U16(0) // comment
            .U16(0) // disk
            .U16(0) // internal attributes
            .U32(0) // external attributes
            .U32(entry.offset)
            .Text(entry.name);
        if (!Write(header.Bytes())) {
            return false;
        }
    }
    // Fits its 16-bit fields, since Add refuses entries beyond MaximumEntries.
    const auto count = static_cast<std::uint32_t>(entries_.size());
    Fields end;
    end.U32(EndOfDirectorySignature)
        .U16(0) // this disk
        .U16(0) // the directory's disk
        .U16(count)
        .U16(count)
        .U32(static_cast<std::uint32_t>(offset_ - directoryStart))
        .U32(static_cast<std::uint32_t>(directoryStart))
        .U16(0); // comment
    if (!Write(end.Bytes())) {
        return false;
    }
    // Bytes still in the stream's buffer can fail to go out as late as this, after each fwrite has
    // succeeded.
    errno = 0;
    if (std::fflush(file_) != 0) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

} // namespace marvik::io
