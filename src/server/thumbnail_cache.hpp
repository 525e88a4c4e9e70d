#pragma once
// The shared thumbnail cache of the freedesktop Thumbnail Managing Standard,
// as file managers read it:
//
//   ROOT/normal/MD5.png    128 × 128 box     ROOT/x-large/MD5.png   512
//   ROOT/large/MD5.png     256               ROOT/xx-large/MD5.png  1024
//   ROOT/fail/welmo-VERSION/MD5.png          a file that could not be read
//
// where ROOT is $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails) and MD5 the
// lowercase hex MD5 of the original's URI. Each is a PNG carrying Thumb::URI,
// Thumb::MTime (and Thumb::Size, Thumb::Mimetype, Software), written to a
// scratch file in the same folder and renamed into place; files are 0600,
// folders 0700. A thumbnail whose URI and MTime match the original as it is
// now is up to date. Only files inside ROOT are ever written or removed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

struct ThumbnailFlavor {
    const char* name;
    int pixels; // the box's side
};

// normal, large, x-large, xx-large, smallest first.
std::span<const ThumbnailFlavor> thumbnailFlavors();
// nullptr for a name or size the standard does not have.
//   "large" => { "large", 256 }      "huge" => nullptr
const ThumbnailFlavor* thumbnailFlavorNamed(std::string_view name);
const ThumbnailFlavor* thumbnailFlavorOfSize(int pixels);

// The file URI of an absolute path: "file://" and the path with every byte
// but unreserved ones and "/" percent-escaped.
//   "/a b/c.png" => "file:///a%20b/c.png"
std::string fileURIOfPath(std::string_view absolutePath);
// The absolute local path a file URI names; nullopt for other schemes, other
// hosts than none or "localhost", relative or dot segments, bad escapes, NUL.
//   "file:///a%20b/c.png" => "/a b/c.png"     "file:///a/../b" => nullopt
//   "http://x/y.png" => nullopt               "file://host/y" => nullopt
std::optional<std::string> pathOfFileURI(std::string_view uri);

// The tEXt chunks of a PNG before its first IDAT, keyword to text; empty
// when the bytes are no PNG. Reads within the bytes, whatever they claim.
std::map<std::string, std::string> textChunksOfPNG(std::span<const std::uint8_t> png);
// The PNG with these tEXt chunks put right after its header (and any of the
// same keywords removed); empty when the bytes are no PNG.
std::string PNGWithTextChunks(std::span<const std::uint8_t> png,
                              const std::vector<std::pair<std::string, std::string>>& texts);

// What the cache records of an original file.
struct OriginalFile {
    std::string uri;
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::string mimeType; // may be empty
};

class ThumbnailCache {
public:
    explicit ThumbnailCache(std::filesystem::path root) : m_root(std::move(root)) {}
    // $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails.
    static ThumbnailCache userCache();

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path thumbnailPath(const ThumbnailFlavor& flavor, std::string_view uri) const;
    std::filesystem::path failurePath(std::string_view uri) const;

    // Whether an up-to-date thumbnail, or failure entry, is there.
    bool hasThumbnail(const ThumbnailFlavor& flavor, const OriginalFile& original) const;
    bool hasFailed(const OriginalFile& original) const;

    // Writes the thumbnail (a PNG) with the standard's chunks; false on failure.
    bool writeThumbnail(const ThumbnailFlavor& flavor, const OriginalFile& original, std::span<const std::uint8_t> png) const;
    // Records that the original could not be read while it stays unchanged.
    bool writeFailure(const OriginalFile& original) const;

    // Keeps the cache in step with the originals: thumbnails follow a moved
    // file to its new URI, are copied for a copy, and go with a deleted one.
    // Cleanup removes thumbnails of originals below the base URIs (all, for
    // none) that no longer exist, last changed before since (0: any time).
    void move(std::string_view from, std::string_view to) const;
    void copy(std::string_view from, std::string_view to) const;
    void remove(std::string_view uri) const;
    void cleanup(const std::vector<std::string>& baseURIs, std::int64_t since) const;

private:
    bool writeEntry(const std::filesystem::path& path, const OriginalFile& original, std::span<const std::uint8_t> png) const;
    void transfer(std::string_view from, std::string_view to, bool keepOriginal) const;
    std::vector<std::filesystem::path> folders() const;

    std::filesystem::path m_root;
};

} // namespace welmo
