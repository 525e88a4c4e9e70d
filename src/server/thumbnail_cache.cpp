#include "thumbnail_cache.hpp"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/version.hpp"

#include <glib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace welmo {

namespace fs = std::filesystem;

namespace {

constexpr std::array<ThumbnailFlavor, 4> kFlavors { { { "normal", 128 }, { "large", 256 }, { "x-large", 512 },
                                                       { "xx-large", 1024 } } };
constexpr std::string_view kPNGSignature { "\x89PNG\r\n\x1a\n", 8 };
// The signature and the IHDR chunk, which comes first.
constexpr std::size_t kHeaderEnd = 8 + 25;
// Cache entries are small; anything larger is no entry of ours to read.
constexpr std::size_t kMaximumEntryBytes = std::size_t(16) << 20;

std::uint32_t bigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void appendBigEndian(std::string& out, std::uint32_t word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(word >> shift);
}

// Calls visit(type, data) for each whole chunk after the signature, until
// visit answers false or the bytes end.
template <typename Visit>
bool forEachChunk(std::span<const std::uint8_t> png, Visit visit)
{
    if (png.size() < kHeaderEnd || std::memcmp(png.data(), kPNGSignature.data(), kPNGSignature.size()) != 0)
        return false;
    for (std::size_t at = kPNGSignature.size(); png.size() - at >= 12;) {
        const std::uint32_t length = bigEndian(png.data() + at);
        if (length > png.size() - at - 12)
            break;
        const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        if (!visit(type, png.subspan(at + 8, length), png.subspan(at, std::size_t(length) + 12)))
            break;
        at += std::size_t(length) + 12;
    }
    return true;
}

std::string md5Of(std::string_view text)
{
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string hex = digest;
    g_free(digest);
    return hex;
}

NSData readEntry(const fs::path& path) { return NSData::dataWithContentsOfFile(path.c_str(), kMaximumEntryBytes); }

// Makes the folder and the missing ones above it, each only for its owner.
bool makeFolder(const fs::path& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    if (folder.has_parent_path() && folder.parent_path() != folder && !makeFolder(folder.parent_path()))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes bytes to a scratch file beside path (0600) and renames it there.
bool writeWhole(const fs::path& path, std::string_view bytes)
{
    if (!makeFolder(path.parent_path()))
        return false;
    std::string scratch = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? std::size_t(count) : 0;
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(scratch.c_str(), path.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

// One transparent pixel: what a failure entry holds.
std::span<const std::uint8_t> emptyPNG()
{
    static const std::string png = [] {
        std::string out(kPNGSignature);
        const auto chunk = [&out](std::string_view type, std::string_view data) {
            appendBigEndian(out, std::uint32_t(data.size()));
            const std::string body = std::string(type) + std::string(data);
            out += body;
            appendBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
        };
        chunk("IHDR", std::string_view("\0\0\0\x01\0\0\0\x01\x08\x04\0\0\0", 13)); // 1 x 1, grey and alpha
        const unsigned char row[3] = { 0, 0, 0 }; // no filter, grey 0, alpha 0
        unsigned char compressed[64];
        uLongf length = sizeof compressed;
        compress(compressed, &length, row, sizeof row);
        chunk("IDAT", std::string_view(reinterpret_cast<const char*>(compressed), length));
        chunk("IEND", {});
        return out;
    }();
    return { reinterpret_cast<const std::uint8_t*>(png.data()), png.size() };
}

// Whether the entry at path records the original as it is now.
bool isUpToDate(const fs::path& entry, const OriginalFile& original)
{
    const NSData bytes = readEntry(entry);
    if (bytes.isNil())
        return false;
    const auto texts = textChunksOfPNG(bytes.span());
    const auto uri = texts.find("Thumb::URI");
    const auto mtime = texts.find("Thumb::MTime");
    return uri != texts.end() && uri->second == original.uri && mtime != texts.end()
        && mtime->second == std::to_string(original.mtime);
}

bool isBelowURI(std::string_view uri, std::string_view base)
{
    if (base.ends_with('/'))
        base.remove_suffix(1);
    return uri == base || (uri.starts_with(base) && uri.size() > base.size() && uri[base.size()] == '/');
}

} // namespace

std::span<const ThumbnailFlavor> thumbnailFlavors() { return kFlavors; }

const ThumbnailFlavor* thumbnailFlavorNamed(std::string_view name)
{
    const auto found = std::find_if(kFlavors.begin(), kFlavors.end(), [&](const auto& flavor) { return flavor.name == name; });
    return found == kFlavors.end() ? nullptr : &*found;
}

const ThumbnailFlavor* thumbnailFlavorOfSize(int pixels)
{
    const auto found = std::find_if(kFlavors.begin(), kFlavors.end(), [&](const auto& flavor) { return flavor.pixels == pixels; });
    return found == kFlavors.end() ? nullptr : &*found;
}

std::string fileURIOfPath(std::string_view absolutePath)
{
    // As GLib writes it, so that the MD5 is the one every file manager computes.
    const std::string path(absolutePath);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    return result;
}

std::optional<std::string> pathOfFileURI(std::string_view uri)
{
    if (uri.find('\0') != std::string_view::npos || uri.find("%00") != std::string_view::npos || !uri.starts_with("file://"))
        return std::nullopt;
    const std::string text(uri);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
    const bool localHost = !host || std::strcmp(host, "localhost") == 0;
    g_free(host);
    if (!path)
        return std::nullopt;
    std::string result = path;
    g_free(path);
    if (!localHost || !result.starts_with('/') || result.find('\0') != std::string::npos)
        return std::nullopt;
    for (std::size_t at = 0; at < result.size();) {
        const std::size_t next = std::min(result.find('/', at + 1), result.size());
        const std::string_view segment = std::string_view(result).substr(at + 1, next - at - 1);
        if (segment == "." || segment == "..")
            return std::nullopt;
        at = next;
    }
    return result;
}

std::map<std::string, std::string> textChunksOfPNG(std::span<const std::uint8_t> png)
{
    std::map<std::string, std::string> texts;
    forEachChunk(png, [&](std::string_view type, std::span<const std::uint8_t> data, auto) {
        if (type == "IDAT")
            return false;
        if (type == "tEXt") {
            const std::string_view chunk(reinterpret_cast<const char*>(data.data()), data.size());
            const std::size_t nul = chunk.find('\0');
            if (nul != std::string_view::npos && nul > 0)
                texts.emplace(chunk.substr(0, nul), chunk.substr(nul + 1));
        }
        return true;
    });
    return texts;
}

std::string PNGWithTextChunks(std::span<const std::uint8_t> png, const std::vector<std::pair<std::string, std::string>>& texts)
{
    if (png.size() < kHeaderEnd || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return {};
    std::string out(reinterpret_cast<const char*>(png.data()), kHeaderEnd);
    for (const auto& [keyword, text] : texts) {
        const std::string chunk = "tEXt" + keyword + '\0' + text;
        appendBigEndian(out, std::uint32_t(chunk.size() - 4));
        out += chunk;
        appendBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
    }
    bool first = true;
    const bool isPNG = forEachChunk(png, [&](std::string_view type, std::span<const std::uint8_t> data, auto whole) {
        if (first) { // IHDR, copied above
            first = false;
            return true;
        }
        if (type == "tEXt") {
            const std::string_view chunk(reinterpret_cast<const char*>(data.data()), data.size());
            const std::string_view keyword = chunk.substr(0, chunk.find('\0'));
            if (std::any_of(texts.begin(), texts.end(), [&](const auto& text) { return text.first == keyword; }))
                return true;
        }
        out.append(reinterpret_cast<const char*>(whole.data()), whole.size());
        return true;
    });
    return isPNG ? out : std::string();
}

ThumbnailCache ThumbnailCache::userCache()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return ThumbnailCache(fs::path(cache) / "thumbnails");
    return ThumbnailCache(fs::path(g_get_home_dir()) / ".cache" / "thumbnails");
}

fs::path ThumbnailCache::thumbnailPath(const ThumbnailFlavor& flavor, std::string_view uri) const
{
    return m_root / flavor.name / (md5Of(uri) + ".png");
}

fs::path ThumbnailCache::failurePath(std::string_view uri) const
{
    return m_root / "fail" / (std::string("welmo-") + kVersion) / (md5Of(uri) + ".png");
}

bool ThumbnailCache::hasThumbnail(const ThumbnailFlavor& flavor, const OriginalFile& original) const
{
    return isUpToDate(thumbnailPath(flavor, original.uri), original);
}

bool ThumbnailCache::hasFailed(const OriginalFile& original) const { return isUpToDate(failurePath(original.uri), original); }

bool ThumbnailCache::writeEntry(const fs::path& path, const OriginalFile& original, std::span<const std::uint8_t> png) const
{
    std::vector<std::pair<std::string, std::string>> texts { { "Thumb::URI", original.uri },
                                                             { "Thumb::MTime", std::to_string(original.mtime) },
                                                             { "Thumb::Size", std::to_string(original.size) } };
    if (!original.mimeType.empty())
        texts.emplace_back("Thumb::Mimetype", original.mimeType);
    texts.emplace_back("Software", std::string("welmo ") + kVersion);
    const std::string entry = PNGWithTextChunks(png, texts);
    return !entry.empty() && writeWhole(path, entry);
}

bool ThumbnailCache::writeThumbnail(const ThumbnailFlavor& flavor, const OriginalFile& original,
                                    std::span<const std::uint8_t> png) const
{
    return writeEntry(thumbnailPath(flavor, original.uri), original, png);
}

bool ThumbnailCache::writeFailure(const OriginalFile& original) const
{
    return writeEntry(failurePath(original.uri), original, emptyPNG());
}

std::vector<fs::path> ThumbnailCache::folders() const
{
    std::vector<fs::path> folders;
    for (const ThumbnailFlavor& flavor : kFlavors)
        folders.push_back(m_root / flavor.name);
    folders.push_back(failurePath("").parent_path());
    return folders;
}

void ThumbnailCache::transfer(std::string_view from, std::string_view to, bool keepOriginal) const
{
    if (from == to)
        return;
    const std::string fromName = md5Of(from) + ".png", toName = md5Of(to) + ".png";
    for (const fs::path& folder : folders()) {
        const NSData bytes = readEntry(folder / fromName);
        if (bytes.isNil())
            continue;
        const std::string moved = PNGWithTextChunks(bytes.span(), { { "Thumb::URI", std::string(to) } });
        if (!moved.empty() && writeWhole(folder / toName, moved) && !keepOriginal)
            ::unlink((folder / fromName).c_str());
    }
}

void ThumbnailCache::move(std::string_view from, std::string_view to) const { transfer(from, to, false); }
void ThumbnailCache::copy(std::string_view from, std::string_view to) const { transfer(from, to, true); }

void ThumbnailCache::remove(std::string_view uri) const
{
    const std::string name = md5Of(uri) + ".png";
    for (const fs::path& folder : folders())
        ::unlink((folder / name).c_str());
}

void ThumbnailCache::cleanup(const std::vector<std::string>& baseURIs, std::int64_t since) const
{
    for (const fs::path& folder : folders()) {
        std::error_code error;
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().extension() != ".png" || !entry->is_regular_file(error))
                continue;
            const NSData bytes = readEntry(entry->path());
            const auto texts = textChunksOfPNG(bytes.span());
            const auto uri = texts.find("Thumb::URI");
            if (uri == texts.end())
                continue;
            if (!baseURIs.empty()
                && std::none_of(baseURIs.begin(), baseURIs.end(), [&](const std::string& base) { return isBelowURI(uri->second, base); }))
                continue;
            const auto mtime = texts.find("Thumb::MTime");
            if (since > 0 && (mtime == texts.end() || std::atoll(mtime->second.c_str()) >= since))
                continue;
            const std::optional<std::string> original = pathOfFileURI(uri->second);
            struct stat status {};
            if (original && ::lstat(original->c_str(), &status) != 0 && errno == ENOENT)
                ::unlink(entry->path().c_str());
        }
    }
}

} // namespace welmo
