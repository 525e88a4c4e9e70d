/*
 * Exercises the Handle memory calls, then the component calls that read and write pictures through
 * handles. A small known bitmap is encoded to PNG, put in a handle, wrapped in a data reference,
 * opened by an importer and fed to a BMP exporter that fills an output handle. Errors come back as
 * result codes, so the failure cases check the exact code for bad arguments, disposed handles,
 * unknown types and missing input.
 */
#include "welmo/platform/graphics/export_components.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace welmo {
namespace {

TEST(Handles, MakeGrowMeasureDispose)
{
    // A handle of size zero is still a real handle: it tests true, while the block pointer it
    // holds is null.
    const Handle empty = NewHandle(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(GetHandleSize(empty), 0);
    EXPECT_EQ(*empty, nullptr);

    Handle handle;
    ASSERT_EQ(PtrToHand("abcd", &handle, 4), noErr);
    ASSERT_TRUE(handle);
    EXPECT_NE(handle, empty);
    EXPECT_EQ(PtrAndHand("ef", handle, 2), noErr);
    // Appending zero bytes succeeds and changes nothing, so the size below is 4 + 2 + 0 = 6.
    EXPECT_EQ(PtrAndHand("", handle, 0), noErr);
    HLock(handle);
    ASSERT_EQ(GetHandleSize(handle), 6);
    EXPECT_EQ(std::string(*handle, 6), "abcdef");
    HUnlock(handle);

    // After this refusal `handle` must still name its old block, since the lines below go on using
    // it.
    EXPECT_EQ(PtrToHand(nullptr, &handle, 3), paramErr);
    EXPECT_EQ(PtrToHand("x", nullptr, 1), paramErr);
    EXPECT_EQ(PtrAndHand("x", handle, -1), paramErr);
    EXPECT_EQ(PtrAndHand("x", Handle {}, 1), nilHandleErr);
    EXPECT_FALSE(NewHandle(-1));

    DisposeHandle(handle);
    DisposeHandle(empty);
    // A disposed handle can still be asked about: it reads as size 0 with a null block, and
    // appending to it gives nilHandleErr.
    EXPECT_EQ(GetHandleSize(handle), 0);
    EXPECT_EQ(*handle, nullptr);
    EXPECT_EQ(PtrAndHand("x", handle, 1), nilHandleErr);
    DisposeHandle(handle); // twice: nothing happens
}

std::shared_ptr<NSBitmapImageRep> picture()
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 3, 2, 8, 3, false, false, NSDeviceRGBColorSpace,
                                                             0, 0);
    // 3 × 2 pixels of 3 samples make 18 bytes. The largest value is 17 × 13 = 221, so nothing
    // wraps and each byte differs, which exposes swapped samples or rows.
    for (int i = 0; i < 18; ++i)
        bitmap->bitmapData()[i] = std::uint8_t(i * 13);
    return bitmap;
}

// A handle data reference: the data handle's value, the Pascal name
// "dummy.png" and a file-type atom for PNGf.
Handle dataReferenceTo(Handle data)
{
    Handle reference;
    // Copies the bytes of the handle value itself, not the block it names, so `data` must outlive
    // any use of the reference. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(PtrToHand(&data, &reference, sizeof data), noErr);
    // The literal is split because \x09 would otherwise take the "d" as another hex digit. Length
    // byte plus nine letters is 10.
    EXPECT_EQ(PtrAndHand("\x09" "dummy.png", reference, 10), noErr);
    // The first four bytes are the atom's big-endian size, counting themselves: 4 + 4 + 4 = 12.
    const unsigned char atom[12] = { 0, 0, 0, 12, 'f', 't', 'y', 'p', 'P', 'N', 'G', 'f' };
    EXPECT_EQ(PtrAndHand(atom, reference, 12), noErr);
    // 8 + 10 + 12, which holds where a Handle is 8 bytes wide.
    EXPECT_EQ(GetHandleSize(reference), 26);
    return reference;
}

TEST(GraphicsExport, PNGToBMPThroughAnImporterAndAnExporter)
{
    const auto bitmap = picture();
    const NSData png = bitmap->representationUsingType(NSPNGFileType);
    Handle pngHandle;
    ASSERT_EQ(PtrToHand(png.bytes(), &pngHandle, Size(png.length())), noErr);
    const Handle reference = dataReferenceTo(pngHandle);

    GraphicsImportComponent importer = nullptr;
    ASSERT_EQ(GetGraphicsImporterForDataRef(reference, HandleDataHandlerSubType, &importer), noErr);
    // The importer must work without the reference from here on; only the PNG's own handle is kept
    // until the end.
    DisposeHandle(reference);
    ComponentInstance exporter = nullptr;
    ASSERT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypeBMP, &exporter), noErr);
    const Handle output = NewHandle(0);
    EXPECT_EQ(GraphicsExportSetInputGraphicsImporter(exporter, importer), noErr);
    EXPECT_EQ(GraphicsExportSetOutputHandle(exporter, output), noErr);
    unsigned long written = 0;
    ASSERT_EQ(GraphicsExportDoExport(exporter, &written), noErr);

    HLock(output);
    const NSData bmp(*output, std::size_t(GetHandleSize(output)));
    HUnlock(output);
    EXPECT_EQ(written, bmp.length());
    EXPECT_EQ(bmp, bitmap->representationUsingType(NSBMPFileType));
    const auto back = NSBitmapImageRep::initWithData(bmp);
    ASSERT_NE(back, nullptr);
    // BMP pads each 9-byte row to 12 and stores blue first, so equality here shows that reading
    // undoes both.
    EXPECT_EQ(std::memcmp(back->bitmapData(), bitmap->bitmapData(), 18), 0);

    EXPECT_EQ(CloseComponent(exporter), noErr);
    EXPECT_EQ(CloseComponent(importer), noErr);
    EXPECT_EQ(CloseComponent(importer), invalidComponentID);
    DisposeHandle(output);
    DisposeHandle(pngHandle);
}

TEST(GraphicsExport, Failures)
{
    GraphicsImportComponent importer = nullptr;
    Handle text;
    ASSERT_EQ(PtrToHand("not an image", &text, 12), noErr);
    Handle reference = dataReferenceTo(text);
    // The reference's name and atom both say PNG, yet the content decides: the text matches no
    // importer.
    EXPECT_EQ(GetGraphicsImporterForDataRef(reference, HandleDataHandlerSubType, &importer), cantFindHandler);
    EXPECT_EQ(importer, nullptr);
    EXPECT_EQ(GetGraphicsImporterForDataRef(reference, fourCharCode("alis"), &importer), cantFindHandler);
    DisposeHandle(text); // the reference now names no block
    EXPECT_EQ(GetGraphicsImporterForDataRef(reference, HandleDataHandlerSubType, &importer), couldNotResolveDataRef);
    DisposeHandle(reference);
    // Two bytes are too few to hold a handle value.
    EXPECT_EQ(GetGraphicsImporterForDataRef(NewHandle(2), HandleDataHandlerSubType, &importer),
              couldNotResolveDataRef);

    ComponentInstance exporter = nullptr;
    EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, fourCharCode("PICT"), &exporter), cantFindHandler);
    EXPECT_EQ(OpenADefaultComponent(fourCharCode("grip"), kQTFileTypeBMP, &exporter), cantFindHandler);
    ASSERT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypePNG, &exporter), noErr);
    EXPECT_EQ(GraphicsExportDoExport(exporter, nullptr), invalidComponentID); // no input
    // Both kinds of component share a type the compiler accepts here, so the mix-up has to be
    // caught at run time.
    EXPECT_EQ(GraphicsExportSetInputGraphicsImporter(exporter, exporter), invalidComponentID);
    EXPECT_EQ(CloseComponent(exporter), noErr);
    EXPECT_EQ(CloseComponent(nullptr), invalidComponentID);
}

} // namespace
} // namespace welmo
