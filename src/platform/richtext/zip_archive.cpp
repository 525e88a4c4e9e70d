#include "zip_archive.hpp"

#include "url_escapes.hpp"

#include "../foundation/opened_library.hpp"

#include <zip.h>

#include <algorithm>
#include <utility>

namespace welmo::detail {

namespace {

// libzip, opened for the first package read (it brings OpenSSL's libcrypto,
// which no picture needs).
#define WELMO_LIBZIP_FUNCTIONS(F)                                                                                     \
    F(zip_source_buffer_create) F(zip_source_free) F(zip_open_from_source) F(zip_discard) F(zip_error_init)         \
    F(zip_error_fini) F(zip_get_num_entries) F(zip_name_locate) F(zip_stat_init) F(zip_stat_index)                   \
    F(zip_fopen_index) F(zip_fread) F(zip_fclose)
struct Libzip {
    WELMO_LIBZIP_FUNCTIONS(WELMO_LIBRARY_FUNCTION)
};
WELMO_OPENED_LIBRARY(Libzip, libzip, WELMO_LIBZIP_SONAME, WELMO_LIBZIP_FUNCTIONS)

} // namespace

std::optional<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 22 || !libzip())
        return std::nullopt;
    zip_error_t error;
    libzip()->zip_error_init(&error);
    zip_source_t* source = libzip()->zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    libzip()->zip_error_fini(&error);
    if (!source)
        return std::nullopt;
    libzip()->zip_error_init(&error);
    zip_t* archive = libzip()->zip_open_from_source(source, ZIP_RDONLY, &error);
    libzip()->zip_error_fini(&error);
    if (!archive) {
        libzip()->zip_source_free(source);
        return std::nullopt;
    }
    ZipArchive result(archive);
    const zip_int64_t entries = libzip()->zip_get_num_entries(archive, 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > kMaxEntries)
        return std::nullopt;
    return result;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr)), m_bytesRead(other.m_bytesRead)
{
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept
{
    std::swap(m_archive, other.m_archive);
    std::swap(m_bytesRead, other.m_bytesRead);
    return *this;
}

ZipArchive::~ZipArchive()
{
    if (m_archive)
        libzip()->zip_discard(m_archive);
}

bool ZipArchive::contains(std::string_view name) const
{
    const std::string key(name);
    return key.find('\0') == std::string::npos && libzip()->zip_name_locate(m_archive, key.c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

std::optional<std::vector<std::uint8_t>> ZipArchive::read(std::string_view name, std::uint64_t maxSize)
{
    const std::string key(name);
    if (key.find('\0') != std::string::npos)
        return std::nullopt;
    const zip_int64_t index = libzip()->zip_name_locate(m_archive, key.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return std::nullopt;
    const std::uint64_t limit = std::min(maxSize, kMaxTotalSize - m_bytesRead);
    zip_stat_t info;
    libzip()->zip_stat_init(&info);
    if (libzip()->zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &info) != 0)
        return std::nullopt;
    if ((info.valid & ZIP_STAT_SIZE) && info.size > limit)
        return std::nullopt;
    zip_file_t* file = libzip()->zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return std::nullopt;
    // The header's size is a claim: read in chunks, and stop one byte past the
    // limit, so that a lying entry costs at most the limit.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>((info.valid & ZIP_STAT_SIZE) ? info.size : 0));
    std::uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const zip_int64_t got = libzip()->zip_fread(file, chunk, sizeof chunk);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Closing checks the CRC of an entry read to its end.
    if (libzip()->zip_fclose(file) != 0)
        ok = false;
    m_bytesRead += bytes.size();
    if (!ok)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> resolvePackagePath(std::string_view part, std::string_view target)
{
    const std::string decoded = percentDecoded(target);
    if (decoded.empty() || decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return std::nullopt;
    // A scheme: letters, digits, '+', '-' or '.' before the first ':', ahead of any '/'.
    const std::size_t colon = decoded.find(':');
    if (colon != std::string::npos && decoded.find('/') > colon)
        return std::nullopt;
    std::vector<std::string_view> components;
    auto push = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t slash = std::min(path.find('/', start), path.size());
            const std::string_view component = path.substr(start, slash - start);
            if (component == "..") {
                if (components.empty())
                    return false;
                components.pop_back();
            } else if (!component.empty() && component != ".") {
                components.push_back(component);
            }
            start = slash + 1;
        }
        return true;
    };
    if (decoded.front() != '/') {
        const std::size_t slash = part.rfind('/');
        if (slash != std::string_view::npos && !push(part.substr(0, slash)))
            return std::nullopt;
    }
    if (!push(decoded) || components.empty())
        return std::nullopt;
    std::string resolved;
    for (std::string_view component : components) {
        if (!resolved.empty())
            resolved += '/';
        resolved += component;
    }
    return resolved;
}

} // namespace welmo::detail
