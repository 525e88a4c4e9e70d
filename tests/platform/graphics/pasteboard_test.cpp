#include "welmo/platform/graphics/pasteboard.hpp"

#include <gtest/gtest.h>

namespace welmo {
namespace {

TEST(Pasteboard, LazilyProvidedTypeIsAskedOfItsOwnerOnce)
{
    NSPasteboard board = NSPasteboard::pasteboardWithUniqueName();
    int asked = 0;
    const NSData tiff(u8"TIFF bytes", 10);
    EXPECT_GT(board.addTypes({ NSString(NSTIFFPboardType) },
                             [&](NSPasteboard& pasteboard, const NSString& type) {
                                 ++asked;
                                 EXPECT_EQ(type.view(), NSTIFFPboardType);
                                 pasteboard.setData(tiff, type);
                             }),
              0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(board.dataForType(NSString(NSTIFFPboardType)), tiff);
    EXPECT_EQ(board.dataForType(NSString(NSTIFFPboardType)), tiff);
    EXPECT_EQ(asked, 1);
}

TEST(Pasteboard, OwnerThatProvidesNothingIsNotAskedAgain)
{
    NSPasteboard board = NSPasteboard::pasteboardWithUniqueName();
    int asked = 0;
    board.addTypes({ NSString(NSPDFPboardType) }, [&](NSPasteboard&, const NSString&) { ++asked; });
    EXPECT_TRUE(board.dataForType(NSString(NSPDFPboardType)).isNil());
    EXPECT_TRUE(board.dataForType(NSString(NSPDFPboardType)).isNil());
    EXPECT_EQ(asked, 1);
}

TEST(Pasteboard, TypesDataAndDeclaring)
{
    NSPasteboard board = NSPasteboard::pasteboardWithUniqueName();
    const NSData pdf(u8"%PDF", 4);
    EXPECT_FALSE(board.setData(pdf, NSString(NSPDFPboardType))); // not declared
    const std::int64_t count = board.addTypes({ NSString(NSPDFPboardType) }, nullptr);
    EXPECT_GT(count, 0);
    EXPECT_TRUE(board.setData(pdf, NSString(NSPDFPboardType)));
    EXPECT_FALSE(board.setData(NSData(), NSString(NSPDFPboardType)));
    board.addTypes({ NSString(NSPostScriptPboardType) }, nullptr);
    const std::vector<NSString> types = board.types();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].view(), NSPDFPboardType);
    EXPECT_EQ(types[1].view(), NSPostScriptPboardType);
    EXPECT_EQ(board.dataForType(NSString(NSPDFPboardType)), pdf);
    EXPECT_TRUE(board.dataForType(NSString(NSPostScriptPboardType)).isNil());
    EXPECT_TRUE(board.dataForType(NSString(NSPICTPboardType)).isNil());

    EXPECT_GT(board.declareTypes({ NSString(NSTIFFPboardType) }, nullptr), count);
    EXPECT_EQ(board.types().size(), 1u);
    EXPECT_TRUE(board.dataForType(NSString(NSPDFPboardType)).isNil());

    EXPECT_TRUE(NSPasteboard::generalPasteboard().isSameObject(NSPasteboard::generalPasteboard()));
    EXPECT_FALSE(NSPasteboard::pasteboardWithUniqueName().isSameObject(board));
    NSPasteboard nil;
    EXPECT_EQ(nil.addTypes({ NSString(NSTIFFPboardType) }, nullptr), 0);
    EXPECT_TRUE(nil.dataForType(NSString(NSTIFFPboardType)).isNil());
}

} // namespace
} // namespace welmo

#include "welmo/platform/graphics/image.hpp"

namespace welmo {
namespace {

TEST(Pasteboard, ImagesMadeFromIt)
{
    auto bitmap = NSBitmapImageRep::initWithBitmapDataPlanes(nullptr, 3, 2, 8, 1, false, false,
                                                             NSCalibratedWhiteColorSpace, 0, 0);
    NSPasteboard board = NSPasteboard::pasteboardWithUniqueName();
    EXPECT_TRUE(NSImage::initWithPasteboard(board).isNil());
    board.declareTypes({ NSString(NSPDFPboardType), NSString(NSTIFFPboardType) }, nullptr);
    board.setData(NSData("%PDF-broken", 11), NSString(NSPDFPboardType)); // unreadable: the next type counts
    board.setData(bitmap->TIFFRepresentation(), NSString(NSTIFFPboardType));
    const NSImage image = NSImage::initWithPasteboard(board);
    ASSERT_FALSE(image.isNil());
    EXPECT_EQ(image.size(), NSMakeSize(3, 2));
}

} // namespace
} // namespace welmo
