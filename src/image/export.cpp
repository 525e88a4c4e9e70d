/*
 * Turns an image into the bytes of a file format. An image with a PDF, EPS or PICT representation
 * can give that representation's own data, and otherwise LZW TIFF; a second path encodes a bitmap
 * of the image in a type the caller names. That encoding goes through one replaceable writer
 * shared by all threads. When the writer gives nil for BMP, the bitmap is written as PNG, wrapped
 * in an in-memory data reference, and carried through the graphics importer and exporter
 * components.
 */
#include "welmo/image/export.hpp"

#include "welmo/image/inspection.hpp"

#include <atomic>
#include <cstdint>

namespace welmo {

namespace {

NSData platformBitmapWriter(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type, const NSDictionary& properties)
{
    return bitmap.representationUsingType(type, properties);
}

// Holds a callable writer at all times: it starts as the platform's, and setBitmapWriter turns
// null into the platform's again. That is why writeBitmap calls it unchecked. The atomic lets one
// thread swap it while another exports.
std::atomic<detail::BitmapWriter> bitmapWriter { platformBitmapWriter };

NSData writeBitmap(const NSBitmapImageRep& bitmap, NSBitmapImageFileType type, const NSDictionary& properties)
{
    return bitmapWriter.load(std::memory_order_acquire)(bitmap, type, properties);
}

// Owners of what the graphics components hand out, each given back once on
// every path.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Handle handle) : m_handle(handle) {}
    ~OwnedHandle()
    {
        if (m_handle)
            DisposeHandle(m_handle);
    }
    // A copy would dispose of the same handle a second time.
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Handle get() const { return m_handle; }
    // For calls that fill in a handle. It overwrites without disposing, so use it only while the
    // owner is empty.
    Handle* out() { return &m_handle; }
    Handle release()
    {
        const Handle handle = m_handle;
        // Cleared so the destructor leaves the handle alone; the caller must now dispose of it.
        m_handle = {};
        return handle;
    }
    void reset()
    {
        if (m_handle)
            DisposeHandle(release());
    }

private:
    Handle m_handle;
};

class OwnedComponent {
public:
    OwnedComponent() = default;
    ~OwnedComponent()
    {
        if (m_instance)
            CloseComponent(m_instance);
    }
    OwnedComponent(const OwnedComponent&) = delete;
    OwnedComponent& operator=(const OwnedComponent&) = delete;

    ComponentInstance get() const { return m_instance; }
    ComponentInstance* out() { return &m_instance; }

private:
    ComponentInstance m_instance = nullptr;
};

// Writes the most significant byte first whatever the host's order: 12 becomes 0, 0, 0, 12.
void putBigEndian(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// An atom's 8-byte header: its size and its type, both big-endian.
struct AtomHeader {
    unsigned char bytes[8];
    AtomHeader(std::uint32_t size, OSType type)
    {
        putBigEndian(bytes, size);
        putBigEndian(bytes + 4, type);
    }
};

// The bitmap's data in BMP by the second route: written as PNG, read by the
// graphics importer through a handle data reference, written as BMP by the
// graphics exporter. nil when any step fails.
NSData BMPByConversion(const NSBitmapImageRep& bitmap)
{
    const NSData png = writeBitmap(bitmap, NSPNGFileType, NSDictionary());
    if (png.isNil() || png.length() == 0)
        return nullptr;
    // Declared before the importer so that it is disposed of after it: the data reference holds
    // this handle itself, not a copy of the PNG bytes.
    OwnedHandle pngHandle;
    if (PtrToHand(png.bytes(), pngHandle.out(), static_cast<Size>(png.length())) != noErr || !pngHandle.get())
        return nullptr;
    // A Pascal string: the length byte 9, then nine characters. The literal is split because the d
    // of dummy is a hex digit and would be read as part of the escape.
    static constexpr unsigned char kFileName[] = "\x09"
                                                 "dummy.png";
    OwnedComponent importer;
    {
        OwnedHandle dataReference(myCreateHandleDataRef(pngHandle.get(), kFileName, kQTFileTypePNG, nullptr, nullptr, 0));
        if (!dataReference.get())
            return nullptr;
        const OSErr error = GetGraphicsImporterForDataRef(dataReference.get(), HandleDataHandlerSubType, importer.out());
        // The importer has read the image: the reference is no longer needed.
        dataReference.reset();
        if (error != noErr || !importer.get())
            return nullptr;
    }
    // Declared after the importer, so it closes first, while the importer that serves as its input
    // is still open.
    OwnedComponent exporter;
    if (OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypeBMP, exporter.out()) != noErr
        || !exporter.get())
        return nullptr;
    OwnedHandle output(NewHandle(0));
    if (!output.get())
        return nullptr;
    unsigned long written = 0;
    if (GraphicsExportSetInputGraphicsImporter(exporter.get(), importer.get()) != noErr
        || GraphicsExportSetOutputHandle(exporter.get(), output.get()) != noErr
        || GraphicsExportDoExport(exporter.get(), &written) != noErr)
        return nullptr;
    // A handle's block may move; the lock keeps the pointer read below valid until the data has
    // been made.
    HLock(output.get());
    const Size size = GetHandleSize(output.get());
    const char* bytes = *output.get();
    NSData data = size > 0 && bytes ? NSData(bytes, static_cast<std::size_t>(size)) : NSData();
    HUnlock(output.get());
    return data;
}

} // namespace

// The first match wins, so an image with both PDF and EPS representations gives PDF. The extension
// may be null, and is stored before the data is asked for, even if that turns out nil.
NSData bestRepresentationAndFileExtension(const NSImage& image, NSString* extension)
{
    const auto store = [extension](std::u16string_view text) {
        if (extension)
            *extension = NSString(text);
    };
    if (const auto pdf = imageRepOfClass<NSPDFImageRep>(image)) {
        store(u"pdf");
        return pdf->PDFRepresentation();
    }
    if (const auto eps = imageRepOfClass<NSEPSImageRep>(image)) {
        store(u"eps");
        return eps->EPSRepresentation();
    }
    if (const auto pict = imageRepOfClass<NSPICTImageRep>(image)) {
        store(u"pict");
        return pict->PICTRepresentation();
    }
    store(u"tiff");
    return image.TIFFRepresentationUsingCompression(NSTIFFCompressionLZW, 1.0f);
}

NSData bestRepresentation(const NSImage& image) { return bestRepresentationAndFileExtension(image, nullptr); }

// Makes the same tests in the same order as bestRepresentationAndFileExtension, but builds no
// data. Change both together, or files will be named for a format they do not hold.
NSString fileExtensionForBestRepresentation(const NSImage& image)
{
    if (imageRepOfClass<NSPDFImageRep>(image))
        return NSString(u"pdf");
    if (imageRepOfClass<NSEPSImageRep>(image))
        return NSString(u"eps");
    if (imageRepOfClass<NSPICTImageRep>(image))
        return NSString(u"pict");
    return NSString(u"tiff");
}

NSData representationUsingType(const NSImage& image, NSBitmapImageFileType type, float compression)
{
    NSImage::Representation best = image.bestRepresentationForDevice(nullptr);
    if (!best)
        return nullptr;
    NSMutableDictionary properties;
    properties.setObject(NSNumber::numberWithFloat(compression), NSString(NSImageCompressionFactor));
    // A best representation that is already a bitmap is encoded as it is; for another kind,
    // bitmapImageRep is asked for one from the image.
    std::shared_ptr<NSBitmapImageRep> bitmap = std::dynamic_pointer_cast<NSBitmapImageRep>(best);
    if (!bitmap)
        bitmap = bitmapImageRep(image);
    if (!bitmap)
        return nullptr;
    NSData data = writeBitmap(*bitmap, type, properties.copy());
    // Only a nil BMP goes on to the conversion; for other types nil is the caller's answer.
    if (!data.isNil() || type != NSBMPFileType)
        return data;
    return BMPByConversion(*bitmap);
}

// Builds the handle's value, then a Pascal file name, then the optional ftyp, mime and data atoms,
// in that order. The caller owns the result and must keep dataHandle alive as long as the
// reference is used. On failure the partly built reference is disposed of and a null handle
// returned.
Handle myCreateHandleDataRef(Handle dataHandle, const unsigned char* fileName, OSType fileType,
                             const unsigned char* mimeTypeString, const void* initDataPointer,
                             Size initDataByteCount)
{
    OwnedHandle dataReference;
    // Copies the handle's own value, sizeof(Handle) bytes, not the data it leads to.
    if (PtrToHand(&dataHandle, dataReference.out(), sizeof(Handle)) != noErr || !dataReference.get())
        return {};
    // Atoms come after a name, so a null name becomes a lone length byte of 0 to keep its place.
    static constexpr unsigned char kEmptyName[1] = { 0 };
    if (!fileName)
        fileName = kEmptyName;
    const Handle reference = dataReference.get();
    if (fileType != 0 || mimeTypeString || initDataPointer) {
        if (PtrAndHand(fileName, reference, Size(fileName[0]) + 1) != noErr)
            return {};
    }
    if (fileType != 0) {
        // 8 bytes of header and 4 of type code.
        const AtomHeader header(12, fourCharCode("ftyp"));
        unsigned char code[4];
        putBigEndian(code, fileType);
        if (PtrAndHand(header.bytes, reference, sizeof header.bytes) != noErr
            || PtrAndHand(code, reference, sizeof code) != noErr)
            return {};
    }
    if (mimeTypeString) {
        // 8 bytes of header, the length byte and the text: a 9-character MIME type gives 18.
        const AtomHeader header(std::uint32_t(mimeTypeString[0]) + 9, fourCharCode("mime"));
        if (PtrAndHand(header.bytes, reference, sizeof header.bytes) != noErr
            || PtrAndHand(mimeTypeString, reference, Size(mimeTypeString[0]) + 1) != noErr)
            return {};
    }
    // Initial data is written only when there is no data handle; otherwise it is ignored.
    if (!dataHandle && initDataPointer) {
        // The atom's size field has 32 bits and counts the 8-byte header too, so longer data would
        // wrap round.
        if (initDataByteCount < 0 || std::uint64_t(initDataByteCount) > 0xFFFFFFFFu - 8)
            return {};
        const AtomHeader header(std::uint32_t(initDataByteCount) + 8, fourCharCode("data"));
        if (PtrAndHand(header.bytes, reference, sizeof header.bytes) != noErr
            || PtrAndHand(initDataPointer, reference, initDataByteCount) != noErr)
            return {};
    }
    return dataReference.release();
}

namespace detail {

void setBitmapWriter(BitmapWriter writer)
{
    bitmapWriter.store(writer ? writer : platformBitmapWriter, std::memory_order_release);
}

} // namespace detail

} // namespace welmo
