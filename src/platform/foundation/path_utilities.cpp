#include "welmo/platform/foundation/path_utilities.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

using Units = std::u16string_view;

constexpr char16_t kSeparator = u'/';
constexpr char16_t kHFSSeparator = u':';
constexpr char16_t kPeriod = u'.';
constexpr Units kRoot = u"/";
constexpr Units kParent = u"..";
constexpr Units kCurrent = u".";
constexpr Units kVolumesFolder = u"Volumes";

// The path without its trailing separators; a path of separators only keeps
// one, so that the root stays the root.
Units withoutTrailingSeparators(Units path)
{
    std::size_t length = path.size();
    while (length > 1 && path[length - 1] == kSeparator)
        --length;
    return path.substr(0, length);
}

// The receiver when its units are exactly `units`, else a new string.
NSString sameOrNew(const NSString& receiver, Units units)
{
    if (units.size() == receiver.length())
        return receiver;
    return NSString(units);
}

// The index of the period that starts the extension of the last component of
// `path` (which has no trailing separator), or npos. Only periods before the
// final one (".tiff", "..") make it the start of a name, not an extension.
std::size_t extensionSeparatorIndex(Units path)
{
    const std::size_t slash = path.rfind(kSeparator);
    const std::size_t nameStart = slash == Units::npos ? 0 : slash + 1;
    const Units name = path.substr(nameStart);
    const std::size_t period = name.rfind(kPeriod);
    if (period == Units::npos)
        return Units::npos;
    if (name.substr(0, period).find_first_not_of(kPeriod) == Units::npos)
        return Units::npos;
    return nameStart + period;
}

// Every run of separators made one, and a trailing separator dropped unless
// the path is the root.
std::u16string collapseSeparators(Units path)
{
    std::u16string result;
    result.reserve(path.size());
    for (const char16_t unit : path) {
        if (unit == kSeparator && !result.empty() && result.back() == kSeparator)
            continue;
        result.push_back(unit);
    }
    if (result.size() > 1 && result.back() == kSeparator)
        result.pop_back();
    return result;
}

// Tilde expansion

// The home directory from one user-database lookup, which fills `entry` from
// `buffer` the way getpwuid_r and getpwnam_r do; nullopt when there is no such
// user or no home.
template <typename Lookup>
std::optional<std::string> homeFromUserDatabase(Lookup lookup)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    constexpr std::size_t kLargestBuffer = std::size_t(1) << 20;
    std::string buffer;
    for (;;) {
        buffer.resize(size);
        passwd entry {};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && size < kLargestBuffer) {
            size *= 2;
            continue;
        }
        if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0')
            return std::nullopt;
        return std::string(found->pw_dir);
    }
}

std::optional<std::string> currentUserHome()
{
    // getenv is safe as long as nobody edits the environment at the same time.
    if (const char* home = ::getenv("HOME"); home && home[0] != '\0')
        return std::string(home);
    const uid_t user = ::getuid();
    return homeFromUserDatabase([user](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(user, entry, buffer, size, found);
    });
}

std::optional<std::string> homeOfUser(Units name)
{
    if (name.find(u'\0') != Units::npos)
        return std::nullopt;
    const std::string userName = toUTF8(name);
    return homeFromUserDatabase([&userName](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(userName.c_str(), entry, buffer, size, found);
    });
}

// Path styles

std::u16string swapSeparators(Units name, char16_t from, char16_t to)
{
    std::u16string result(name);
    for (char16_t& unit : result) {
        if (unit == from)
            unit = to;
    }
    return result;
}

std::optional<CFURL> urlFromPOSIXPath(Units path, bool isDirectory)
{
    CFURL url;
    url.isAbsolute = path.front() == kSeparator;
    url.isDirectory = isDirectory;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(kSeparator, start);
        if (end == Units::npos)
            end = path.size();
        const Units name = path.substr(start, end - start);
        if (!name.empty() && name != kCurrent)
            url.components.emplace_back(name);
        start = end + 1;
    }
    return url;
}

// Appends the HFS components of `names` (what follows the volume or the
// leading ':'): empty ones step to the parent, except a last empty one, which
// only marks a folder. False for a name with no POSIX form.
bool appendHFSComponents(Units names, std::vector<NSString>& components)
{
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(kHFSSeparator, start);
        const bool last = end == Units::npos;
        if (last)
            end = names.size();
        const Units name = names.substr(start, end - start);
        if (name == kCurrent || name == kParent)
            return false;
        if (!name.empty())
            components.emplace_back(swapSeparators(name, kSeparator, kHFSSeparator));
        else if (!last)
            components.emplace_back(kParent);
        start = end + 1;
    }
    return true;
}

std::optional<CFURL> urlFromHFSPath(Units path, bool isDirectory)
{
    CFURL url;
    url.isDirectory = isDirectory;
    if (path.front() == kHFSSeparator) {
        if (!appendHFSComponents(path.substr(1), url.components))
            return std::nullopt;
        return url;
    }

    url.isAbsolute = true;
    const std::size_t colon = path.find(kHFSSeparator);
    const Units volume = path.substr(0, colon);
    if (volume == kCurrent || volume == kParent)
        return std::nullopt;
    if (volume != kRootVolumeName) {
        url.components.emplace_back(kVolumesFolder);
        url.components.emplace_back(swapSeparators(volume, kSeparator, kHFSSeparator));
    }
    if (colon != Units::npos && !appendHFSComponents(path.substr(colon + 1), url.components))
        return std::nullopt;
    return url;
}

NSString posixPathOfURL(const CFURL& url)
{
    std::u16string path;
    if (url.isAbsolute)
        path.push_back(kSeparator);
    else if (url.components.empty())
        path.append(kCurrent);
    for (std::size_t index = 0; index < url.components.size(); ++index) {
        if (index > 0)
            path.push_back(kSeparator);
        path.append(url.components[index].view());
    }
    if (url.isDirectory && path.back() != kSeparator)
        path.push_back(kSeparator);
    return NSString(std::move(path));
}

// Whether the URL lies on a volume other than the root one: "/Volumes/NAME/...".
bool isOnOtherVolume(const CFURL& url)
{
    if (!url.isAbsolute || url.components.size() < 2 || url.components[0] != kVolumesFolder)
        return false;
    const Units name = url.components[1].view();
    return name != kParent && name != kRootVolumeName;
}

NSString hfsPathOfURL(const CFURL& url)
{
    std::u16string path;
    std::size_t first = 0;
    if (!url.isAbsolute) {
        path.push_back(kHFSSeparator);
    } else if (isOnOtherVolume(url)) {
        path = swapSeparators(url.components[1].view(), kHFSSeparator, kSeparator);
        path.push_back(kHFSSeparator);
        first = 2;
    } else {
        path.append(kRootVolumeName);
        path.push_back(kHFSSeparator);
    }
    // Each component ends with ':'; a parent step is that ':' alone. The ':'
    // after a last name stays only for a folder.
    for (std::size_t index = first; index < url.components.size(); ++index) {
        const Units name = url.components[index].view();
        if (name != kParent)
            path.append(swapSeparators(name, kHFSSeparator, kSeparator));
        path.push_back(kHFSSeparator);
    }
    const bool endsWithName = url.components.size() > first && url.components.back() != kParent;
    if (endsWithName && !url.isDirectory)
        path.pop_back();
    return NSString(std::move(path));
}

} // namespace

std::vector<NSString> pathComponents(const NSString& path)
{
    std::vector<NSString> components;
    const Units units = path.view();
    if (units.empty())
        return components;

    const bool isAbsolute = units.front() == kSeparator;
    if (isAbsolute)
        components.emplace_back(kRoot);
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t end = units.find(kSeparator, start);
        if (end == Units::npos)
            end = units.size();
        if (end > start)
            components.emplace_back(units.substr(start, end - start));
        start = end + 1;
    }
    // A trailing separator after a name; a path of separators only is the root
    // alone.
    const std::size_t nameCount = components.size() - (isAbsolute ? 1 : 0);
    if (units.back() == kSeparator && nameCount > 0)
        components.emplace_back(kRoot);
    if (components.size() == 1 && components.front().isEqualToString(path))
        components.front() = path;
    return components;
}

NSString pathWithComponents(std::span<const NSString> components)
{
    std::u16string path;
    for (std::size_t index = 0; index < components.size(); ++index) {
        const NSString& component = components[index];
        if (component.isNil())
            return {};
        if (index > 0 && component != kRoot && components[index - 1] != kRoot)
            path.push_back(kSeparator);
        path.append(component.view());
    }
    return NSString(std::move(path));
}

NSString lastPathComponent(const NSString& path)
{
    if (path.isNil())
        return {};
    const Units trimmed = withoutTrailingSeparators(path.view());
    if (trimmed == kRoot)
        return sameOrNew(path, trimmed);
    const std::size_t slash = trimmed.rfind(kSeparator);
    if (slash == Units::npos)
        return sameOrNew(path, trimmed);
    return NSString(trimmed.substr(slash + 1));
}

NSString pathExtension(const NSString& path)
{
    if (path.isNil())
        return {};
    const Units trimmed = withoutTrailingSeparators(path.view());
    const std::size_t period = extensionSeparatorIndex(trimmed);
    if (period == Units::npos)
        return NSString::empty();
    return NSString(trimmed.substr(period + 1));
}

NSString stringByDeletingLastPathComponent(const NSString& path)
{
    if (path.isNil())
        return {};
    const Units trimmed = withoutTrailingSeparators(path.view());
    if (trimmed == kRoot)
        return sameOrNew(path, trimmed);
    const std::size_t slash = trimmed.rfind(kSeparator);
    if (slash == Units::npos)
        return NSString::empty();
    if (slash == 0)
        return NSString(kRoot);
    return NSString(withoutTrailingSeparators(trimmed.substr(0, slash)));
}

NSString stringByDeletingPathExtension(const NSString& path)
{
    if (path.isNil())
        return {};
    const Units trimmed = withoutTrailingSeparators(path.view());
    const std::size_t period = extensionSeparatorIndex(trimmed);
    return sameOrNew(path, trimmed.substr(0, period));
}

NSString stringByAppendingPathComponent(const NSString& path, const NSString& component)
{
    if (path.isNil() || component.isNil())
        return {};
    std::u16string joined(path.view());
    if (!joined.empty())
        joined.push_back(kSeparator);
    joined.append(component.view());
    return NSString(collapseSeparators(joined));
}

NSString stringByAppendingPathExtension(const NSString& path, const NSString& extension)
{
    if (path.isNil() || extension.isNil())
        return {};
    if (extension.view().find(kSeparator) != Units::npos)
        return {};
    const Units trimmed = withoutTrailingSeparators(path.view());
    if (trimmed.empty() || trimmed == kRoot)
        return {};
    std::u16string result;
    result.reserve(trimmed.size() + 1 + extension.length());
    result.append(trimmed);
    result.push_back(kPeriod);
    result.append(extension.view());
    return NSString(std::move(result));
}

NSString stringByExpandingTildeInPath(const NSString& path)
{
    const Units units = path.view();
    if (units.empty() || units.front() != u'~')
        return path;

    std::size_t nameEnd = units.find(kSeparator);
    if (nameEnd == Units::npos)
        nameEnd = units.size();
    const Units userName = units.substr(1, nameEnd - 1);
    const std::optional<std::string> home = userName.empty() ? currentUserHome() : homeOfUser(userName);
    if (!home)
        return path;

    const NSString homePath = NSString::fromUTF8(*home);
    const Units homeUnits = withoutTrailingSeparators(homePath.view());
    std::u16string expanded;
    // A home of "/" would otherwise double the separator before the rest.
    if (homeUnits != kRoot || nameEnd == units.size())
        expanded.append(homeUnits);
    expanded.append(units.substr(nameEnd));
    return NSString(withoutTrailingSeparators(expanded));
}

std::optional<CFURL> CFURLCreateWithFileSystemPath(const NSString& path, CFURLPathStyle style, bool isDirectory)
{
    if (path.isEmpty())
        return std::nullopt;
    switch (style) {
    case kCFURLPOSIXPathStyle:
        return urlFromPOSIXPath(path.view(), isDirectory);
    case kCFURLHFSPathStyle:
        return urlFromHFSPath(path.view(), isDirectory);
    }
    return std::nullopt;
}

NSString CFURLCopyFileSystemPath(const CFURL& url, CFURLPathStyle style)
{
    switch (style) {
    case kCFURLPOSIXPathStyle:
        return posixPathOfURL(url);
    case kCFURLHFSPathStyle:
        return hfsPathOfURL(url);
    }
    return {};
}

NSString stringWithFileSystemRepresentation(std::string_view bytes)
{
    std::u16string units;
    units.reserve(bytes.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            // Only bytes from 0x80 up are ever part of an ill-formed sequence.
            for (std::int32_t j = start; j < i; ++j)
                units.push_back(static_cast<char16_t>(0xDC00 | data[j]));
        } else if (U_IS_BMP(c)) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
        }
    }
    return NSString(std::move(units));
}

std::string fileSystemRepresentation(const NSString& path)
{
    const Units units = path.view();
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        UChar32 c = units[i++];
        if (U16_IS_LEAD(c) && i < units.size() && U16_IS_TRAIL(units[i])) {
            c = U16_GET_SUPPLEMENTARY(c, units[i++]);
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            continue;
        } else if (U16_IS_SURROGATE(c)) {
            c = 0xFFFD;
        }
        char buffer[4];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, c);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

NSString NSHFSTypeOfFile(const NSString& path)
{
    if (path.isEmpty() || path.view().find(u'\0') != Units::npos)
        return {};
    const std::string nativePath = fileSystemRepresentation(path);
    struct stat status {};
    if (::lstat(nativePath.c_str(), &status) != 0)
        return {};
    return NSString(u"''");
}

} // namespace welmo
