#pragma once
// Reading entries of a zip package held in memory, as hostile input: the
// archive's entry count, each entry's size and the bytes read from one
// archive in all are capped, and entries are found by their exact names only,
// so nothing is ever looked up outside the package.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace welmo::detail {

class ZipArchive {
public:
    static constexpr std::uint64_t kMaxEntries = 10000;
    static constexpr std::uint64_t kMaxEntrySize = std::uint64_t(64) << 20;
    static constexpr std::uint64_t kMaxTotalSize = std::uint64_t(256) << 20;

    // nullopt when the bytes are no zip archive or hold more than kMaxEntries
    // entries. The bytes must outlive the archive.
    static std::optional<ZipArchive> open(std::span<const std::uint8_t> bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    bool contains(std::string_view name) const;
    // The names of the entries, in the archive's order (names holding a NUL
    // are left out).
    std::vector<std::string> entryNames() const;
    // The uncompressed bytes of the entry named exactly `name`; nullopt when
    // there is none, when it is larger than maxSize (whatever its header
    // claims), when it would take the archive past kMaxTotalSize, or when it
    // is damaged.
    std::optional<std::vector<std::uint8_t>> read(std::string_view name, std::uint64_t maxSize = kMaxEntrySize);

private:
    explicit ZipArchive(zip* archive) : m_archive(archive) {}
    zip* m_archive = nullptr;
    std::uint64_t m_bytesRead = 0;
};

// A path inside a package resolved against the folder of the part that names
// it ("word/document.xml" names "media/a.png" => "word/media/a.png"); a path
// starting with '/' is from the package's root. Percent escapes are decoded.
// nullopt when the path would climb above the root, is empty, or holds a NUL,
// a backslash or a scheme ("http:", "file:").
//   "word/document.xml", "media/a.png"     => "word/media/a.png"
//   "word/document.xml", "../docProps/x"   => "docProps/x"
//   "word/document.xml", "/word/b%20c.png" => "word/b c.png"
//   "word/document.xml", "../../etc/x"     => nullopt
std::optional<std::string> resolvePackagePath(std::string_view part, std::string_view target);

} // namespace welmo::detail
