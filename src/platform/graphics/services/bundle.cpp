#include "welmo/platform/graphics/bundle.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"

#include <fstream>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

struct NSBundle::Bundle {
    std::string path;
    std::string resources;
    NSString identifier;
};

namespace {

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

NSBundle NSBundle::bundleWithPath(const NSString& path)
{
    if (path.isNil() || path.isEmpty())
        return {};
    std::string folder = toUTF8(path.view());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!isDirectory(folder))
        return {};
    auto bundle = std::make_shared<Bundle>();
    bundle->path = folder;
    bundle->resources = isDirectory(folder + "/Resources") ? folder + "/Resources" : folder;
    std::ifstream identifier(folder + "/Identifier");
    std::string line;
    if (identifier && std::getline(identifier, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            bundle->identifier = NSString::fromUTF8(line);
    }
    NSBundle result;
    result.m_bundle = std::move(bundle);
    return result;
}

NSBundle NSBundle::mainBundle()
{
    static const NSBundle main = [] {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length <= 0)
            return NSBundle();
        const std::string folder = parentOf(std::string(buffer, std::size_t(length)));
        const std::string shared = parentOf(folder) + "/share/welmo";
        return bundleWithPath(NSString::fromUTF8(isDirectory(shared) ? shared : folder));
    }();
    return main;
}

NSString NSBundle::bundlePath() const { return m_bundle ? NSString::fromUTF8(m_bundle->path) : NSString(); }
NSString NSBundle::resourcePath() const { return m_bundle ? NSString::fromUTF8(m_bundle->resources) : NSString(); }
NSString NSBundle::bundleIdentifier() const { return m_bundle ? m_bundle->identifier : NSString(); }

NSString NSBundle::pathForResource(const NSString& name, const NSString& type) const
{
    if (!m_bundle || name.isNil() || name.isEmpty())
        return nullptr;
    std::string file = toUTF8(name.view());
    // A resource name names a file in the folder, never a path out of it.
    if (file.find('/') != std::string::npos || file == "." || file == "..")
        return nullptr;
    if (!type.isNil() && !type.isEmpty())
        file += "." + toUTF8(type.view());
    const std::string path = m_bundle->resources + "/" + file;
    return isFile(path) ? NSString::fromUTF8(path) : NSString();
}

NSString NSBundle::pathForImageResource(const NSString& name) const
{
    if (!m_bundle || name.isNil() || name.isEmpty())
        return nullptr;
    if (!pathExtension(name).isEmpty())
        return pathForResource(name, nullptr);
    for (const NSString& type : NSImage::imageFileTypes()) {
        if (type.view().starts_with(u"'"))
            continue;
        if (NSString path = pathForResource(name, type); !path.isNil())
            return path;
    }
    for (std::u16string_view type : { u"pdf", u"eps", u"ps", u"pict" })
        if (NSString path = pathForResource(name, NSString(type)); !path.isNil())
            return path;
    return nullptr;
}

NSImage NSBundle::imageForResource(const NSString& name) const
{
    const NSString path = pathForImageResource(name);
    return path.isNil() ? NSImage() : NSImage::initWithContentsOfFile(path);
}

} // namespace welmo
