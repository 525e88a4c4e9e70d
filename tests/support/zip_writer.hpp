/*
 * Builds a whole zip archive in memory from a list of entries. Each entry adds a local header and
 * its data to the archive and a matching record to a separate directory string, which is appended
 * after the last entry and followed by the end record. Names go out unchecked, and a claimed size
 * replaces the true one in both headers while the data stays as it is.
 */
#pragma once
// Zip archives made byte by byte for tests, so that an entry can claim a size
// it does not have or carry a name no zip tool would write.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace welmo::testing {

struct ZipEntry {
    ZipEntry(std::string name, std::string contents, bool deflated = true, std::optional<std::uint32_t> claimedSize = {})
        : name(std::move(name)), contents(std::move(contents)), deflated(deflated), claimedSize(claimedSize)
    {
    }
    std::string name;
    std::string contents;
    bool deflated = true;
    // The uncompressed size the headers claim, when not the true one.
    std::optional<std::uint32_t> claimedSize;
};

inline std::string rawDeflate(std::string_view bytes)
{
    z_stream stream {};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, which
    // is the form zip's method 8 stores.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so a single deflate call with
    // Z_FINISH has room for everything; the string is cut to total_out afterwards.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zip archive of the entries, in order, with a central directory.
inline std::string makeZip(const std::vector<ZipEntry>& entries)
{
    std::string archive, directory;
    // Zip numbers are little-endian: 0x04034B50 goes out as 50 4B 03 04, the bytes "PK" 3 4.
    auto put16 = [](std::string& out, std::uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    for (const ZipEntry& entry : entries) {
        const std::string data = entry.deflated ? rawDeflate(entry.contents) : entry.contents;
        // The checksum covers the uncompressed contents, also for a deflated entry or one with a
        // claimed size.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.contents.data()), static_cast<uInt>(entry.contents.size())));
        const std::uint32_t size = entry.claimedSize.value_or(static_cast<std::uint32_t>(entry.contents.size()));
        // Taken before the local header is appended, since the directory record must point at the
        // start of that header.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        // Both headers share most fields in the same order; the central one adds its own before
        // and after them, so one writer keeps the two in agreement.
        auto header = [&](std::string& out, bool central) {
            put32(out, central ? 0x02014B50 : 0x04034B50);
            if (central)
                put16(out, 20); // made by
            put16(out, 20);    // needed
            put16(out, 0);     // flags
            put16(out, entry.deflated ? 8 : 0);
            put16(out, 0);
            put16(out, 0x21); // time, date
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(data.size()));
            put32(out, size);
            put16(out, static_cast<std::uint32_t>(entry.name.size()));
            put16(out, 0); // extra
            if (central) {
                put16(out, 0); // comment
                put16(out, 0); // disk
                put16(out, 0); // internal attributes
                put32(out, 0); // external attributes
                put32(out, offset);
            }
            out += entry.name;
        };
        header(archive, false);
        archive += data;
        header(directory, true);
    }
    // Must be read before the directory is appended, as the end record gives the place where the
    // directory starts.
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    // The count is written twice: entries on this disk and entries in total, equal in a one-disk
    // archive.
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

} // namespace welmo::testing
