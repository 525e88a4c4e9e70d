#include "welmo/platform/graphics/icons.hpp"

#include "../drawing/drawing_internal.hpp"

#include <gio/gio.h>
#include "../libraries/libraries.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

namespace welmo {

namespace {

constexpr int kIconSize = 32;

bool isFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string trim(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (std::string item = trim(text.substr(start, comma - start)); !item.empty())
            items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

struct ThemeDirectory {
    std::string path;
    int size = 0;
    int scale = 1;
    enum class Type { Fixed, Scalable, Threshold } type = Type::Threshold;
    int minSize = 0, maxSize = 0, threshold = 2;

    bool matchesSize(int wanted) const
    {
        switch (type) {
        case Type::Fixed:
            return size == wanted;
        case Type::Scalable:
            return minSize <= wanted && wanted <= maxSize;
        case Type::Threshold:
            return size - threshold <= wanted && wanted <= size + threshold;
        }
        return false;
    }
    int sizeDistance(int wanted) const
    {
        switch (type) {
        case Type::Fixed:
            return std::abs(size - wanted);
        case Type::Scalable:
            return wanted < minSize ? minSize - wanted : wanted > maxSize ? wanted - maxSize : 0;
        case Type::Threshold:
            return wanted < size - threshold ? minSize - wanted : wanted > size + threshold ? wanted - maxSize : 0;
        }
        return INT_MAX;
    }
};

struct Theme {
    std::vector<std::string> inherits;
    std::vector<ThemeDirectory> directories;
};

int number(const std::string& text, int fallback)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && value > 0 && value < 100000 ? int(value) : fallback;
}

// The theme's index.theme in the first base folder that has one.
bool readTheme(const std::string& name, const std::vector<std::string>& bases, Theme& theme)
{
    for (const std::string& base : bases) {
        std::ifstream file(base + "/" + name + "/index.theme");
        if (!file)
            continue;
        std::map<std::string, std::map<std::string, std::string>> sections;
        std::string section, line;
        while (std::getline(file, line)) {
            line = trim(line);
            if (line.empty() || line[0] == '#')
                continue;
            if (line.front() == '[' && line.back() == ']') {
                section = line.substr(1, line.size() - 2);
                continue;
            }
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                sections[section][trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
        }
        auto& header = sections["Icon Theme"];
        theme.inherits = splitList(header["Inherits"]);
        for (const std::string& path : splitList(header["Directories"])) {
            auto& keys = sections[path];
            ThemeDirectory directory;
            directory.path = path;
            directory.size = number(keys["Size"], 0);
            directory.scale = number(keys["Scale"], 1);
            const std::string& type = keys["Type"];
            directory.type = type == "Fixed"      ? ThemeDirectory::Type::Fixed
                : type == "Scalable"              ? ThemeDirectory::Type::Scalable
                                                  : ThemeDirectory::Type::Threshold;
            directory.minSize = number(keys["MinSize"], directory.size);
            directory.maxSize = number(keys["MaxSize"], directory.size);
            directory.threshold = number(keys["Threshold"], 2);
            if (directory.size > 0 && directory.scale == 1)
                theme.directories.push_back(std::move(directory));
        }
        return true;
    }
    return false;
}

constexpr const char* kExtensions[] = { ".png", ".svg" };

std::string lookupInTheme(const std::string& themeName, const Theme& theme, const std::vector<std::string>& names,
                          int size, const std::vector<std::string>& bases)
{
    for (const std::string& name : names) {
        for (const ThemeDirectory& directory : theme.directories) {
            if (!directory.matchesSize(size))
                continue;
            for (const std::string& base : bases)
                for (const char* extension : kExtensions)
                    if (std::string path = base + "/" + themeName + "/" + directory.path + "/" + name + extension;
                        isFile(path))
                        return path;
        }
        std::string closest;
        int smallest = INT_MAX;
        for (const ThemeDirectory& directory : theme.directories) {
            const int distance = directory.sizeDistance(size);
            if (distance >= smallest)
                continue;
            for (const std::string& base : bases) {
                for (const char* extension : kExtensions) {
                    if (std::string path = base + "/" + themeName + "/" + directory.path + "/" + name + extension;
                        isFile(path) && distance < smallest) {
                        closest = std::move(path);
                        smallest = distance;
                    }
                }
            }
        }
        if (!closest.empty())
            return closest;
    }
    return {};
}

// The theme and its parents, depth first, each once; hicolor last.
void themeChain(const std::string& name, const std::vector<std::string>& bases, std::vector<std::string>& chain,
                std::map<std::string, Theme>& themes)
{
    if (std::find(chain.begin(), chain.end(), name) != chain.end() || chain.size() > 32)
        return;
    Theme theme;
    if (!readTheme(name, bases, theme))
        return;
    chain.push_back(name);
    themes[name] = theme;
    for (const std::string& parent : theme.inherits)
        themeChain(parent, bases, chain, themes);
}

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// An SVG file rendered into a square bitmap of size pixels.
NSImage renderSVG(const std::string& path, int size)
{
    if (!libraries::librsvg())
        return {};
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, GObjectDeleter> handle(libraries::librsvg()->rsvg_handle_new_from_file(path.c_str(), &error));
    if (error)
        g_error_free(error);
    if (!handle)
        return nullptr;
    detail::CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    detail::CairoContext cr(cairo_create(surface.get()));
    const RsvgRectangle viewport { 0, 0, double(size), double(size) };
    error = nullptr;
    const bool drawn = libraries::librsvg()->rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
    if (error)
        g_error_free(error);
    if (!drawn)
        return nullptr;
    cairo_surface_flush(surface.get());
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, size, size, 8, 4, true, false,
                                                             NSDeviceRGBColorSpace, 0, 0);
    if (!bitmap)
        return nullptr;
    const std::uint8_t* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < size; ++y)
        detail::argb32ToRGBA(reinterpret_cast<const std::uint32_t*>(pixels + std::ptrdiff_t(y) * stride),
                             bitmap->bitmapData() + y * bitmap->bytesPerRow(), std::size_t(size));
    NSImage image = NSImage::initWithSize(NSMakeSize(float(size), float(size)));
    image.addRepresentation(std::move(bitmap));
    return image;
}

// The MIME type of a file type, or empty when it is not known.
std::string contentTypeOf(const NSString& fileType)
{
    if (fileType.isNil() || fileType.isEmpty())
        return {};
    std::string type = toUTF8(fileType.view());
    if (type.find('/') != std::string::npos) {
        gchar* known = g_content_type_from_mime_type(type.c_str());
        std::string result = known && !g_content_type_is_unknown(known) ? known : "";
        g_free(known);
        return result;
    }
    if (type.size() == 6 && type.front() == '\'' && type.back() == '\'') {
        static const std::map<std::string, std::string> hfs = {
            { "'PNGf'", "png" }, { "'TIFF'", "tiff" }, { "'JPEG'", "jpeg" }, { "'GIFf'", "gif" },
            { "'BMPf'", "bmp" }, { "'BMP '", "bmp" },  { "'PDF '", "pdf" },  { "'PICT'", "pict" },
            { "'TEXT'", "txt" }, { "'EPSF'", "eps" },  { "'8BPS'", "psd" },  { "'TPIC'", "tga" },
            { "'.SGI'", "sgi" }, { "'jp2 '", "jp2" },
        };
        const auto found = hfs.find(type);
        if (found == hfs.end())
            return {};
        type = found->second;
    }
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(("file." + type).c_str(), nullptr, 0, &uncertain);
    std::string result = guessed && !g_content_type_is_unknown(guessed) ? guessed : "";
    g_free(guessed);
    return result;
}

std::vector<std::string> iconNamesOf(const std::string& contentType)
{
    std::vector<std::string> names, symbolic;
    std::unique_ptr<GIcon, GObjectDeleter> icon(g_content_type_get_icon(contentType.c_str()));
    if (icon && G_IS_THEMED_ICON(icon.get())) {
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon.get())); name && *name; ++name) {
            const std::string text(*name);
            (text.ends_with("-symbolic") ? symbolic : names).push_back(text);
        }
    }
    names.insert(names.end(), symbolic.begin(), symbolic.end());
    return names;
}

} // namespace

std::string lookupIconPath(const std::vector<std::string>& names, int size, const IconThemeSearch& search)
{
    if (names.empty() || size <= 0)
        return {};
    std::vector<std::string> chain;
    std::map<std::string, Theme> themes;
    themeChain(search.theme, search.baseDirectories, chain, themes);
    themeChain("hicolor", search.baseDirectories, chain, themes);
    for (const std::string& theme : chain)
        if (std::string path = lookupInTheme(theme, themes[theme], names, size, search.baseDirectories);
            !path.empty())
            return path;
    for (const std::string& name : names)
        for (const char* extension : kExtensions)
            if (std::string path = "/usr/share/pixmaps/" + name + extension; isFile(path))
                return path;
    return {};
}

NSWorkspace& NSWorkspace::sharedWorkspace()
{
    static NSWorkspace* workspace = new NSWorkspace;
    return *workspace;
}

NSImage NSWorkspace::iconForFileType(const NSString& fileType) const
{
    const std::string contentType = contentTypeOf(fileType);
    if (contentType.empty())
        return nullptr;
    IconThemeSearch search;
    search.baseDirectories = { "/usr/share/icons", "/usr/local/share/icons" };
    search.theme = isFile("/usr/share/icons/Adwaita/index.theme") ? "Adwaita" : "hicolor";
    const std::string path = lookupIconPath(iconNamesOf(contentType), kIconSize, search);
    if (path.empty())
        return nullptr;
    return iconImageAtPath(path, kIconSize);
}

NSImage iconImageAtPath(const std::string& path, int size)
{
    if (size <= 0 || size > 4096)
        return nullptr;
    NSImage icon = path.ends_with(".svg") ? renderSVG(path, size)
                                          : NSImage::initWithContentsOfFile(NSString::fromUTF8(path));
    if (icon)
        icon.setSize(NSMakeSize(float(size), float(size)));
    return icon;
}

} // namespace welmo
