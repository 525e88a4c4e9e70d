#include "welmo/platform/graphics/image.hpp"

#include "welmo/platform/foundation/file_access.hpp"

#include "codecs/codecs.hpp"
#include "documents/documents_internal.hpp"
#include "image_internal.hpp"

#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/graphics/pasteboard.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace welmo {

namespace {

// The process-wide name table. Registered images stay alive while named.
struct NameTable {
    std::mutex mutex;
    std::map<std::u16string, NSImage> images;
};

NameTable& nameTable()
{
    static NameTable* table = new NameTable;
    return *table;
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The path of a file URL, percent escapes decoded as the name's bytes; nil
// otherwise.
NSString pathOfFileURL(const NSString& url)
{
    if (url.isNil())
        return nullptr;
    std::u16string_view rest = url.view();
    constexpr std::u16string_view scheme = u"file://";
    if (rest.size() < scheme.size())
        return nullptr;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if ((rest[i] | 0x20) != (scheme[i] | 0x20) && rest[i] != scheme[i])
            return nullptr;
    rest.remove_prefix(scheme.size());
    if (rest.starts_with(u"localhost/"))
        rest.remove_prefix(9);
    if (!rest.starts_with(u'/'))
        return nullptr;
    rest = rest.substr(0, std::min(rest.find(u'?'), rest.find(u'#')));
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'%') {
            if (i + 2 >= rest.size() || hexValue(rest[i + 1]) < 0 || hexValue(rest[i + 2]) < 0)
                return nullptr;
            bytes.push_back(static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
            i += 2;
        } else {
            // A character outside the BMP is two units: both go at once.
            const bool pair = rest[i] >= 0xD800 && rest[i] < 0xDC00 && i + 1 < rest.size() && rest[i + 1] >= 0xDC00
                && rest[i + 1] < 0xE000;
            const std::size_t units = pair ? 2 : 1;
            bytes += toUTF8(rest.substr(i, units));
            i += units - 1;
        }
    }
    return stringWithFileSystemRepresentation(bytes);
}

} // namespace

NSImage NSImage::withRepresentations(std::vector<std::shared_ptr<NSBitmapImageRep>> bitmaps)
{
    if (bitmaps.empty())
        return nullptr;
    auto image = std::make_shared<Image>();
    image->representations.assign(bitmaps.begin(), bitmaps.end());
    return NSImage(std::move(image));
}

NSImage NSImage::initWithSize(NSSize size)
{
    auto image = std::make_shared<Image>();
    image->size = size;
    image->sizeWasSet = size.width != 0 || size.height != 0;
    return NSImage(std::move(image));
}

namespace {

// An image of the document in bytes (PDF, PostScript, PICT), or nil.
NSImage imageOfDocument(const NSData& bytes, std::u16string_view extension)
{
    auto representations = detail::DocumentAccess::read(bytes, extension);
    if (representations.empty())
        return nullptr;
    auto image = std::make_shared<detail::ImageAccess::Fields>();
    image->representations = std::move(representations);
    return detail::ImageAccess::make(std::move(image));
}

} // namespace

NSImage NSImage::initWithData(const NSData& data)
{
    NSImage image = withRepresentations(NSBitmapImageRep::imageRepsWithData(data));
    return image ? image : imageOfDocument(data, {});
}

namespace {

// A file's bytes and the codec that reads them; no codec when either is missing.
struct ImageFile {
    NSData bytes;
    const detail::Codec* codec = nullptr;
};

ImageFile readImageFile(const NSString& path)
{
    if (path.isNil())
        return {};
    ImageFile file { NSData::dataWithContentsOfFile(path) };
    if (!file.bytes.isNil())
        file.codec = detail::codecFor(file.bytes.span(), pathExtension(path).view());
    return file;
}

} // namespace

NSImage NSImage::initWithContentsOfFile(const NSString& path)
{
    const ImageFile file = readImageFile(path);
    if (!file.codec)
        return imageOfDocument(file.bytes, pathExtension(path).view());
    return withRepresentations(file.codec->read(file.bytes.span(), detail::ReadMode::Pixels, -1));
}

NSImage NSImage::initByReferencingFile(const NSString& path)
{
    const ImageFile file = readImageFile(path);
    if (!file.codec)
        return imageOfDocument(file.bytes, pathExtension(path).view());
    auto bitmaps = file.codec->read(file.bytes.span(), detail::ReadMode::HeaderOnly, -1);
    for (std::size_t page = 0; page < bitmaps.size(); ++page) {
        auto pending = std::make_shared<detail::PendingPixels>();
        pending->bytes = file.bytes;
        pending->codec = file.codec;
        pending->page = static_cast<int>(page);
        detail::BitmapAccess::setPending(*bitmaps[page], std::move(pending));
    }
    return withRepresentations(std::move(bitmaps));
}

ImageFileRefusal refusalOfImageFile(const NSString& path)
{
    using Reason = ImageFileRefusal::Reason;
    using Damage = ImageFileRefusal::Damage;
    const std::string name = fileSystemRepresentation(path);
    if (name.empty() || name.find('\0') != std::string::npos)
        return { Reason::CannotOpen, Damage::None, ENOENT };
    // Opened as the data reading opens it, for the errno.
    const int fd = openForReading(name.c_str());
    if (fd < 0)
        return { Reason::CannotOpen, Damage::None, errno };
    struct stat status {};
    const bool statted = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!statted || !S_ISREG(status.st_mode))
        return { Reason::CannotOpen, Damage::None, statted && S_ISDIR(status.st_mode) ? EISDIR : EINVAL };
    const ImageFile file = readImageFile(path);
    if (file.bytes.isNil())
        return { Reason::CannotOpen, Damage::None, EIO };
    if (!file.codec)
        return { Reason::NotAnImage };
    if (file.bytes.length() == 0)
        return { Reason::Damaged, Damage::Empty };
    if (!file.codec->sniff(file.bytes.span()))
        return { Reason::NotAnImage };

    detail::SizeRefusal& refusal = detail::lastSizeRefusal();
    refusal = {};
    const auto pages = file.codec->read(file.bytes.span(), detail::ReadMode::HeaderOnly, -1);
    if (refusal.refused) {
        const detail::SizeRefusal found = std::exchange(refusal, {});
        return { Reason::TooLarge, Damage::None, 0, found.pixelsWide, found.pixelsHigh };
    }
    if (pages.empty())
        return { Reason::Damaged, Damage::Header };
    const auto first = file.codec->read(file.bytes.span(), detail::ReadMode::Pixels, 0);
    if (refusal.refused) {
        const detail::SizeRefusal found = std::exchange(refusal, {});
        return { Reason::TooLarge, Damage::None, 0, found.pixelsWide, found.pixelsHigh };
    }
    if (first.empty() || !first.front() || first.front()->rowsDecoded() == 0)
        return { Reason::Damaged, Damage::Pixels };
    return {};
}

NSImage NSImage::initWithPasteboard(NSPasteboard& pasteboard)
{
    for (std::u16string_view type : { NSPDFPboardType, NSTIFFPboardType, NSPostScriptPboardType, NSPICTPboardType }) {
        const NSData data = pasteboard.dataForType(NSString(type));
        if (data.isNil())
            continue;
        if (NSImage image = initWithData(data))
            return image;
        if (type == NSPICTPboardType)
            if (NSImage image = imageOfDocument(data, u"pict"))
                return image;
    }
    return nullptr;
}

NSImage NSImage::initWithContentsOfURL(const NSString& url)
{
    const NSString path = pathOfFileURL(url);
    return path.isNil() ? NSImage() : initWithContentsOfFile(path);
}

NSImage NSImage::imageNamed(const NSString& name)
{
    if (name.isNil())
        return nullptr;
    NameTable& table = nameTable();
    std::lock_guard lock(table.mutex);
    const auto found = table.images.find(name.u16string());
    return found == table.images.end() ? NSImage() : found->second;
}

const std::vector<NSString>& NSImage::imageFileTypes()
{
    static const std::vector<NSString> types = [] {
        std::vector<NSString> list;
        for (const detail::Codec& codec : detail::codecs()) {
            for (std::u16string_view extension : codec.extensions)
                list.emplace_back(extension);
            for (std::u16string_view extension : codec.extensions) {
                std::u16string upper(extension);
                for (char16_t& c : upper)
                    if (c >= u'a' && c <= u'z')
                        c = static_cast<char16_t>(c - 32);
                list.emplace_back(upper);
            }
            for (std::u16string_view type : codec.hfsTypes)
                list.emplace_back(type);
        }
        // Drawings read as vector representations.
        for (std::u16string_view type : { u"svg", u"svgz", u"SVG", u"SVGZ" })
            list.emplace_back(type);
        return list;
    }();
    return types;
}

NSSize NSImage::size() const
{
    if (!m_image)
        return {};
    if (m_image->sizeWasSet || m_image->representations.empty())
        return m_image->size;
    return m_image->representations.front()->size();
}

void NSImage::setSize(NSSize size)
{
    if (!m_image)
        return;
    m_image->size = size;
    m_image->sizeWasSet = true;
}

bool NSImage::scalesWhenResized() const { return m_image && m_image->scalesWhenResized; }
void NSImage::setScalesWhenResized(bool flag)
{
    if (m_image)
        m_image->scalesWhenResized = flag;
}
bool NSImage::cachedSeparately() const { return m_image && m_image->cachedSeparately; }
void NSImage::setCachedSeparately(bool flag)
{
    if (m_image)
        m_image->cachedSeparately = flag;
}
bool NSImage::isFlipped() const { return m_image && m_image->flipped; }
void NSImage::setFlipped(bool flag)
{
    if (m_image)
        m_image->flipped = flag;
}
NSColor NSImage::backgroundColor() const { return m_image ? m_image->backgroundColor : NSColor::clearColor(); }
void NSImage::setBackgroundColor(NSColor color)
{
    if (m_image)
        m_image->backgroundColor = color;
}

bool NSImage::setName(const NSString& name)
{
    if (!m_image)
        return false;
    NameTable& table = nameTable();
    std::lock_guard lock(table.mutex);
    if (!name.isNil() && !name.isEmpty()) {
        const auto found = table.images.find(name.u16string());
        if (found != table.images.end())
            return found->second.isSameObject(*this);
    }
    if (!m_image->name.isNil())
        table.images.erase(m_image->name.u16string());
    if (name.isNil() || name.isEmpty()) {
        m_image->name = nullptr;
        return true;
    }
    m_image->name = name;
    table.images.emplace(name.u16string(), *this);
    return true;
}

NSString NSImage::name() const { return m_image ? m_image->name : NSString(); }

std::vector<NSImage::Representation> NSImage::representations() const
{
    return m_image ? m_image->representations : std::vector<Representation>();
}

void NSImage::addRepresentation(Representation representation)
{
    if (m_image && representation)
        m_image->representations.push_back(std::move(representation));
}

void NSImage::removeRepresentation(const Representation& representation)
{
    if (!m_image)
        return;
    auto& list = m_image->representations;
    list.erase(std::remove(list.begin(), list.end(), representation), list.end());
}

NSData NSImage::TIFFRepresentation() const
{
    return TIFFRepresentationUsingCompression(NSTIFFCompressionNone, 0);
}

NSData NSImage::TIFFRepresentationUsingCompression(NSTIFFCompression compression, float factor) const
{
    if (!m_image)
        return nullptr;
    std::vector<std::shared_ptr<NSBitmapImageRep>> keep;
    std::vector<Representation> rendered;
    std::vector<const NSBitmapImageRep*> pages;
    for (const Representation& representation : m_image->representations) {
        if (const auto* bitmap = dynamic_cast<const NSBitmapImageRep*>(representation.get())) {
            pages.push_back(bitmap);
            continue;
        }
        const auto* cache = dynamic_cast<const NSCachedImageRep*>(representation.get());
        if (!cache
            && (representation->isKindOfClass<NSPDFImageRep>() || representation->isKindOfClass<NSEPSImageRep>()
                || representation->isKindOfClass<NSSVGImageRep>())) {
            // A document is rendered at its size, one pixel a point.
            NSImage page = initWithSize(representation->size());
            page.lockFocus();
            const bool drew = representation->drawInRect(NSMakeRect(0, 0, representation->size().width,
                                                                    representation->size().height));
            page.unlockFocus();
            const auto drawn = page.representations();
            if (!drew || drawn.empty())
                continue;
            rendered.push_back(drawn.back());
            cache = dynamic_cast<const NSCachedImageRep*>(drawn.back().get());
        }
        if (!cache)
            continue;
        std::uint8_t* planes[] = { cache->bitmapData() };
        auto view = NSBitmapImageRep::initWithBitmapDataPlanes(planes, cache->pixelsWide(), cache->pixelsHigh(), 8, 4,
                                                              true, false, NSDeviceRGBColorSpace, 0, 0);
        if (!view)
            continue;
        view->setSize(cache->size());
        pages.push_back(view.get());
        keep.push_back(std::move(view));
    }
    if (pages.empty())
        return nullptr;
    return detail::writeTIFF(pages, compression, factor);
}

} // namespace welmo
