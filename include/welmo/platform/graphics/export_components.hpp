#pragma once
// Memory handles and a graphics importer and exporter pair in the manner of
// QuickTime's, on our codecs: an importer reads image data held in a handle
// (named by a handle data reference), an exporter writes what an importer
// read in another format into an output handle.
//
// A handle is a relocatable block of bytes named by a 32-bit number, so that
// its value fits the four bytes a handle data reference keeps for it. A
// handle data reference is a handle holding that value (native byte order),
// then optionally a Pascal file name and atoms ("ftyp" file type, "mime",
// "data"); the importer reads the value alone and finds the image's format
// from its bytes.

#include <cstddef>
#include <cstdint>

namespace welmo {

using OSErr = std::int16_t;
using ComponentResult = std::int32_t;
using OSType = std::uint32_t;
using Size = long;

inline constexpr OSErr noErr = 0;
inline constexpr OSErr paramErr = -50;
inline constexpr OSErr memFullErr = -108;
inline constexpr OSErr nilHandleErr = -109;
inline constexpr OSErr couldNotResolveDataRef = -2000;
inline constexpr OSErr cantFindHandler = -2003;
inline constexpr OSErr invalidComponentID = -3000;

// A four-character code: 'P', 'N', 'G', 'f' => 0x504E4766.
constexpr OSType fourCharCode(const char (&code)[5])
{
    return OSType(std::uint8_t(code[0])) << 24 | OSType(std::uint8_t(code[1])) << 16
        | OSType(std::uint8_t(code[2])) << 8 | OSType(std::uint8_t(code[3]));
}
inline constexpr OSType HandleDataHandlerSubType = fourCharCode("hndl");
inline constexpr OSType GraphicsExporterComponentType = fourCharCode("grex");
inline constexpr OSType kQTFileTypeBMP = fourCharCode("BMPf");
inline constexpr OSType kQTFileTypePNG = fourCharCode("PNGf");
inline constexpr OSType kQTFileTypeTIFF = fourCharCode("TIFF");
inline constexpr OSType kQTFileTypeJPEG = fourCharCode("JPEG");
inline constexpr OSType kQTFileTypeGIF = fourCharCode("GIFf");

// A handle: null (0) or the number of a live block.
struct Handle {
    std::uint32_t value = 0;

    explicit operator bool() const { return value != 0; }
    // The block's bytes (its master pointer); null for a null or disposed
    // handle and for an empty block. Valid until the block is resized.
    char* operator*() const;
    friend bool operator==(Handle, Handle) = default;
};
static_assert(sizeof(Handle) == 4);

// A new block of byteCount zero bytes; null when it cannot be had.
Handle NewHandle(Size byteCount);
// A new block holding a copy of size bytes.
OSErr PtrToHand(const void* sourcePointer, Handle* destinationHandle, Size size);
// Appends size bytes to the block.
OSErr PtrAndHand(const void* pointer, Handle handle, Size size);
// Locking pins a block; blocks never move here, so these only check it.
void HLock(Handle handle);
void HUnlock(Handle handle);
// The block's size; 0 for a null or disposed handle.
Size GetHandleSize(Handle handle);
void DisposeHandle(Handle handle);

struct ComponentInstanceRecord;
using ComponentInstance = ComponentInstanceRecord*;
using GraphicsImportComponent = ComponentInstance;
using GraphicsExportComponent = ComponentInstance;

// An importer of the image in the handle that a handle data reference names
// (dataReferenceType HandleDataHandlerSubType); the image is read now, and
// cantFindHandler answers data that is no image we read.
OSErr GetGraphicsImporterForDataRef(Handle dataReference, OSType dataReferenceType,
                                    GraphicsImportComponent* importer);
// An exporter (componentType GraphicsExporterComponentType) of a file type:
// BMPf, PNGf, TIFF, JPEG or GIFf; cantFindHandler for others.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* instance);
ComponentResult GraphicsExportSetInputGraphicsImporter(GraphicsExportComponent exporter,
                                                       GraphicsImportComponent importer);
ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent exporter, Handle handle);
// Writes the importer's image into the output handle (replacing its bytes).
ComponentResult GraphicsExportDoExport(GraphicsExportComponent exporter, unsigned long* actualSizeWritten);
OSErr CloseComponent(ComponentInstance instance);

} // namespace welmo
