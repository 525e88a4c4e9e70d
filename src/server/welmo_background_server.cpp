#include "welmo/server/welmo_background_server.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/image/thumbnails.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <optional>

namespace welmo {

namespace {

// The request frame: the body's answer, or the fallback when it raises. The
// objects a body makes are its locals, so they are released on every path.
template <typename Result, typename Body>
Result answerOrFallback(Result fallback, Body body)
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The box a thumbnail is fitted into, in pixels.
constexpr NSSize kThumbnailBox { 256.0f, 256.0f };

// The PDF data of an image: its PDF document, or the PDF conversion of its
// EPS document, made now if need be; nil when it has neither.
NSData PDFDataOfImage(const NSImage& image)
{
    std::shared_ptr<NSPDFImageRep> representation = PDFImageRep(image);
    if (!representation) {
        if (const auto eps = EPSImageRep(image))
            representation = initPDFImageRep(*eps);
    }
    return representation ? representation->PDFRepresentation() : NSData();
}

// The image reply of a valid image, with the PDF data last (a nil pdf ends
// the reply before it). Leaves the image measured in pixels.
id imageReply(NSImage& image, const NSData& pdf)
{
    const NSSize size = image.size();
    const NSSize pixels = pixelSize(image);
    image.setScalesWhenResized(true);
    image.setSize(pixels);
    const NSSize thumbnailSize = thumbSize(image, kThumbnailBox);
    return dictionaryWithObjectsAndKeys({
        { NSStringFromSize(size), u"Size" },
        { NSStringFromSize(pixels), u"PixelSize" },
        { NSNumber::numberWithBool(isBitmapImage(image)), u"Bitmap" },
        { NSNumber::numberWithBool(hasAlpha(image)), u"Alpha" },
        { TIFFRepresentationWithSize(image, thumbnailSize, true, NSImageInterpolationHigh, false), u"Thumb" },
        { pdf, u"PDF" },
    });
}

} // namespace

NSImage WelmoBackgroundServer::copyOfImageWithContentsOfFile(const NSString& path)
{
    NSImage image = NSImage::initByReferencingFile(path);
    if (image && isReallyValid(image))
        return image;
    return NSImage::initWithData(NSData::dataWithContentsOfFile(path));
}

id WelmoBackgroundServer::ImageWithContentsOfFile(const NSString& path)
{
    return answerOrFallback(id(), [&]() -> id {
        NSImage image = copyOfImageWithContentsOfFile(path);
        if (!image || !isReallyValid(image))
            return {};
        return imageReply(image, NSData());
    });
}

id WelmoBackgroundServer::ImageAndPDFWithContentsOfFile(const NSString& path)
{
    return answerOrFallback(id(), [&]() -> id {
        NSImage image = copyOfImageWithContentsOfFile(path);
        if (!image || !isReallyValid(image))
            return {};
        const NSData pdf = PDFDataOfImage(image);
        return imageReply(image, pdf);
    });
}

NSData WelmoBackgroundServer::PDFImageRepOfFile(const NSString& path)
{
    return answerOrFallback(NSData(), [&]() -> NSData {
        const NSImage image = NSImage::initByReferencingFile(path);
        if (!image || !isReallyValid(image))
            return {};
        return PDFDataOfImage(image);
    });
}

id WelmoBackgroundServer::RichDataWithContentsOfFile(const NSString& path)
{
    return answerOrFallback(id(), [&]() -> id {
        NSDictionary documentAttributes;
        std::optional<NSTextStorage> text = NSTextStorage::initWithPath(path, &documentAttributes);
        if (!text)
            return {};
        const std::uint32_t length = text->length();
        if (length == 0)
            return {};
        const bool attachments = text->containsAttachments();
        const NSRange whole { 0, length };
        const NSData data = attachments ? text->RTFDFromRange(whole, &documentAttributes)
                                        : text->RTFFromRange(whole, &documentAttributes);
        return dictionaryWithObjectsAndKeys({
            { data, u"Data" },
            { NSNumber::numberWithUnsignedLong(length), u"Length" },
            { NSNumber::numberWithBool(attachments), u"Rtfd" },
            { text->string(), u"String" },
            { documentAttributes, u"DocumentAttributes" },
        });
    });
}

std::optional<NSFileWrapper> WelmoBackgroundServer::RTFDPackageOfData(const NSData& data)
{
    return answerOrFallback(std::optional<NSFileWrapper>(), [&]() -> std::optional<NSFileWrapper> {
        // The attributes the data carries are not asked for, and the package
        // is written without any.
        const std::optional<NSTextStorage> text = NSTextStorage::initWithRTFD(data, nullptr);
        if (!text)
            return std::nullopt;
        const NSRange whole { 0, text->length() };
        return text->RTFDFileWrapperFromRange(whole, nullptr);
    });
}

bool WelmoBackgroundServer::writeRTFDDataToFile(const NSData& data, const NSString& path)
{
    return answerOrFallback(false, [&] {
        const std::optional<NSFileWrapper> wrapper = RTFDPackageOfData(data);
        return wrapper && wrapper->writeToFile(path, false, false);
    });
}

id WelmoBackgroundServer::handleRequest(const std::string& method, const NSArray& arguments)
{
    static const id none;
    auto argument = [&](std::uint32_t index) -> const id& { return index < arguments.count() ? arguments[index] : none; };
    if (method == "ImageWithContentsOfFile" || method == "ImageAndPDFWithContentsOfFile"
        || method == "PDFImageRepOfFile") {
        const NSString path = argument(0).stringValue();
        if (path.isNil())
            return {};
        if (method == "ImageWithContentsOfFile")
            return ImageWithContentsOfFile(path);
        if (method == "ImageAndPDFWithContentsOfFile")
            return ImageAndPDFWithContentsOfFile(path);
        return PDFImageRepOfFile(path);
    }
    if (method == "RichDataWithContentsOfFile") {
        const NSString path = argument(0).stringValue();
        return path.isNil() ? id() : RichDataWithContentsOfFile(path);
    }
    if (method == "writeRTFDDataToFile") {
        const NSData* data = argument(0).as<NSData>();
        const NSString path = argument(1).stringValue();
        if (!data || path.isNil())
            return NSNumber::numberWithBool(false);
        return NSNumber::numberWithBool(writeRTFDDataToFile(*data, path));
    }
    return {};
}

} // namespace welmo
