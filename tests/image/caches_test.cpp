// Image caches, file icons, the drag icon and the pasteboard.
#include "welmo/image/caches.hpp"

#include "welmo/image/inspection.hpp"
#include "welmo/platform/graphics/bundle.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/graphics/pasteboard.hpp"

#include "image/image_fixtures.hpp"
#include "support/temporary_directory.hpp"

#include <array>
#include <cfenv>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace welmo {
namespace {

using testing::bitmapOf;
using testing::epsOf;
using testing::imageHolding;
using testing::makePDF;
using testing::pdfOf;
using testing::pictOf;
using testing::PlatformVersion;
using testing::solidBitmap;
using testing::TemporaryDirectory;

std::string text(NSRect rect)
{
    return "(" + std::to_string(rect.origin.x) + ", " + std::to_string(rect.origin.y) + ", "
        + std::to_string(rect.size.width) + ", " + std::to_string(rect.size.height) + ")";
}

NSImage namedImageOf(int side)
{
    // The image comes back without a name; callers register it with setName when the test needs
    // the platform to know it. The side tells one image from another.
    return imageHolding(NSMakeSize(float(side), float(side)), { bitmapOf(side, side) });
}

// A bundle folder with an image resource logo.png and, when given, an identifier.
NSBundle bundleIn(const TemporaryDirectory& directory, const std::string& identifier)
{
    // The folder has to exist before the picture is written into it.
    std::filesystem::create_directories(directory.path() / "Resources");
    // Tests recognise this picture by its size, 6 × 4.
    const NSData png = solidBitmap(6, 4, { 10, 20, 30, 255 })->representationUsingType(NSPNGFileType);
    directory.write("Resources/logo.png", png.chars());
    // With an empty identifier no Identifier file is written, and bundleIdentifier() then answers
    // nil.
    if (!identifier.empty())
        directory.write("Identifier", identifier + "\n");
    // The bundle looks for its files when asked, not here, so a test can add or delete resources
    // afterwards. The directory has to outlive such lookups.
    return NSBundle::bundleWithPath(directory.pathString());
}

TEST(ImageCaches, NamedImagesAreKeptButMissesAreNot)
{
    // Names and kept images are shared by the whole process and nothing here clears them, so this
    // test uses names of its own.
    const NSString name(u"welmo-caches-test-kept");
    NSImage first = namedImageOf(2), second = namedImageOf(3);
    ASSERT_TRUE(first.setName(name));
    // This call fills the cache and must come before the name changes hands below.
    const NSImage cached = cachedImageNamed(name);
    EXPECT_TRUE(cached.isSameObject(first));

    // The platform now knows another image by the name; the cache answers the one it kept.
    ASSERT_TRUE(first.setName(NSString()));
    // The first image gave up the name on the line above, because two images cannot hold the same
    // name at once.
    ASSERT_TRUE(second.setName(name));
    EXPECT_TRUE(NSImage::imageNamed(name).isSameObject(second));
    EXPECT_TRUE(cachedImageNamed(name).isSameObject(first));

    // A miss is not kept: once the platform knows the name, the cache finds it.
    const NSString missing(u"welmo-caches-test-missing");
    // Asked twice before the name exists. Had either call stored its nil, the lookup after setName
    // would still answer nil.
    EXPECT_TRUE(cachedImageNamed(missing).isNil());
    EXPECT_TRUE(cachedImageNamed(missing).isNil());
    NSImage late = namedImageOf(4);
    ASSERT_TRUE(late.setName(missing));
    EXPECT_TRUE(cachedImageNamed(missing).isSameObject(late));

    // A nil name and an empty name both answer nil.
    EXPECT_TRUE(cachedImageNamed(NSString()).isNil());
    EXPECT_TRUE(cachedImageNamed(NSString(u"")).isNil());
}

TEST(ImageCaches, BundleImagesAreKeptByIdentifierAndName)
{
    TemporaryDirectory directory;
    // Identifier and image name together form the cache key, so the identifier is one that no
    // other test uses.
    const NSBundle bundle = bundleIn(directory, "org.welmo.caches-test");
    ASSERT_FALSE(bundle.isNil());
    // The file holds the identifier with a newline after it; the bundle answers it without the
    // newline.
    ASSERT_EQ(bundle.bundleIdentifier(), u"org.welmo.caches-test");

    // The first request reads the file and keeps the image; the later ones depend on it.
    const NSImage logo = cachedImageNamed(NSString(u"logo"), bundle);
    ASSERT_FALSE(logo.isNil());
    EXPECT_EQ(logo.size(), NSMakeSize(6, 4));
    // Registered under its name, so that the platform's lookup finds it too.
    EXPECT_TRUE(NSImage::imageNamed(NSString(u"logo")).isSameObject(logo));

    // Kept: the file is not read again.
    std::filesystem::remove(directory.path() / "Resources" / "logo.png");
    // With the file gone, only a kept image can be the same object as logo.
    EXPECT_TRUE(cachedImageNamed(NSString(u"logo"), bundle).isSameObject(logo));
    // The lookup that does not cache goes back to the folder and finds nothing, which shows that
    // the answer before it came from the cache.
    EXPECT_TRUE(imageNamed(NSString(u"logo"), bundle).isNil());

    // A name the bundle lacks is looked for at every call and never kept.
    EXPECT_TRUE(cachedImageNamed(NSString(u"absent"), bundle).isNil());
    // The file appears only after the first miss. Its size, 2 × 2, differs from that of the logo,
    // so the two cannot be confused.
    directory.write("Resources/absent.png", solidBitmap(2, 2, { 0, 0, 0, 255 })->representationUsingType(NSPNGFileType).chars());
    const NSImage found = cachedImageNamed(NSString(u"absent"), bundle);
    ASSERT_FALSE(found.isNil());
    EXPECT_EQ(found.size(), NSMakeSize(2, 2));

    // A nil bundle answers nil although an image named logo is registered with the platform: the
    // call does not fall back on that name.
    EXPECT_TRUE(cachedImageNamed(NSString(u"logo"), NSBundle()).isNil());
}

TEST(ImageCaches, BundleWithoutIdentifierAnswersNil)
{
    TemporaryDirectory directory;
    const NSBundle bundle = bundleIn(directory, "");
    ASSERT_FALSE(bundle.isNil());
    ASSERT_TRUE(bundle.bundleIdentifier().isNil());
    // Without an identifier there is no key to keep the image under, so the answer is nil even
    // though the file is there.
    EXPECT_TRUE(cachedImageNamed(NSString(u"logo"), bundle).isNil());

    // Not cached, but the bundle does hold the image: each load is a new image.
    const NSImage loaded = imageNamed(NSString(u"logo"), bundle);
    ASSERT_FALSE(loaded.isNil());
    EXPECT_EQ(loaded.size(), NSMakeSize(6, 4));
    // The name may carry its extension: logo and logo.png lead to the same file.
    const NSImage again = imageNamed(NSString(u"logo.png"), bundle);
    ASSERT_FALSE(again.isNil());
    EXPECT_FALSE(again.isSameObject(loaded));
    EXPECT_TRUE(imageNamed(NSString(u"nothing"), bundle).isNil());
    EXPECT_TRUE(imageNamed(NSString(u"logo"), NSBundle()).isNil());
}

TEST(ImageCaches, FileTypeIconsAreAskedOnce)
{
    // The counter runs for the whole process, so the test compares differences from this starting
    // value.
    const std::uint64_t before = detail::fileTypeIconLookups();
    // A nil type is answered without asking the platform, so the count stays put.
    EXPECT_TRUE(cachedImageForFileType(NSString()).isNil());
    EXPECT_EQ(detail::fileTypeIconLookups(), before);

    // Here a miss is kept, unlike a missing image name: the second request for the unknown type
    // answers nil without raising the count.
    const NSString unknown(u"welmo-no-such-type-qzx");
    EXPECT_TRUE(cachedImageForFileType(unknown).isNil());
    EXPECT_EQ(detail::fileTypeIconLookups(), before + 1);
    EXPECT_TRUE(cachedImageForFileType(unknown).isNil());
    EXPECT_EQ(detail::fileTypeIconLookups(), before + 1);

    // The second lookup of this test. The exact counts need types that nothing has asked for
    // earlier in the process; the thread test therefore has to use other ones.
    const NSImage png = cachedImageForFileType(NSString(u"png"));
    ASSERT_FALSE(png.isNil());
    EXPECT_EQ(png.size(), NSMakeSize(32, 32));
    EXPECT_TRUE(cachedImageForFileType(NSString(u"png")).isSameObject(png));
    EXPECT_EQ(detail::fileTypeIconLookups(), before + 2);

    // Keys are exact: another spelling is another lookup, with its own icon.
    const NSImage upper = cachedImageForFileType(NSString(u"PNG"));
    EXPECT_EQ(detail::fileTypeIconLookups(), before + 3);
    EXPECT_FALSE(upper.isNil());
    EXPECT_FALSE(upper.isSameObject(png));
}

TEST(ImageCaches, ThreadsShareWhatIsKept)
{
    TemporaryDirectory directory;
    std::filesystem::create_directories(directory.path() / "Resources");
    directory.write("Resources/threads.png", solidBitmap(3, 3, { 9, 9, 9, 255 })->representationUsingType(NSPNGFileType).chars());
    directory.write("Identifier", "org.welmo.caches-threads\n");
    const NSBundle bundle = NSBundle::bundleWithPath(directory.pathString());
    const NSString name(u"welmo-caches-test-threads");
    NSImage named = namedImageOf(5);
    // The name is registered before any thread starts, so each thread must get this very image.
    ASSERT_TRUE(named.setName(name));
    // Types not asked for by the test above; a type already kept would leave the count short of
    // two.
    const NSString gif(u"gif"), unknown(u"welmo-no-such-type-threads");

    // What one thread received from the four lookups; none is for the unknown type and must stay
    // nil.
    struct Answers {
        NSImage named, inBundle, icon, none;
    };
    constexpr int kThreads = 8;
    // Sized before the threads start, so that each writes its own element without a lock and the
    // vector never moves them.
    std::vector<Answers> answers(kThreads);
    const std::uint64_t before = detail::fileTypeIconLookups();
    {
        std::vector<std::thread> threads;
        // The index is captured by value because a thread may run after the loop has moved on. The
        // rest is captured by reference and outlives the joined threads.
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                answers[std::size_t(i)] = { cachedImageNamed(name), cachedImageNamed(NSString(u"threads"), bundle),
                                            cachedImageForFileType(gif), cachedImageForFileType(unknown) };
            });
        // All threads are joined before the answers and the counter are read.
        for (std::thread& thread : threads)
            thread.join();
    }
    // Each type was looked up once, however many threads asked at once.
    EXPECT_EQ(detail::fileTypeIconLookups(), before + 2);
    // The first answers serve as the reference below, so they must not be nil.
    ASSERT_FALSE(answers[0].inBundle.isNil());
    ASSERT_FALSE(answers[0].icon.isNil());
    for (const Answers& a : answers) {
        EXPECT_TRUE(a.named.isSameObject(named));
        // Threads that asked for the file at the same moment must still end up with one shared
        // object.
        EXPECT_TRUE(a.inBundle.isSameObject(answers[0].inBundle));
        EXPECT_TRUE(a.icon.isSameObject(answers[0].icon));
        EXPECT_TRUE(a.none.isNil());
    }
    // What the cache holds afterwards is the object the threads were given, not a later load.
    EXPECT_TRUE(cachedImageNamed(NSString(u"threads"), bundle).isSameObject(answers[0].inBundle));
}

TEST(ImageCaches, ImageAtPathIsNamedByItsPath)
{
    TemporaryDirectory directory;
    const NSString path
        = directory.file("photo.png", solidBitmap(5, 3, { 1, 2, 3, 255 })->representationUsingType(NSPNGFileType).chars());
    // The flag is checked in both states, and it must not change the size or the name.
    for (const bool separately : { false, true }) {
        NSImage image = imageAtPath(path, separately);
        ASSERT_FALSE(image.isNil());
        EXPECT_EQ(image.size(), NSMakeSize(5, 3));
        EXPECT_EQ(image.cachedSeparately(), separately);
        // The name is the full path, which is why the platform's lookup by that path finds the
        // image.
        EXPECT_EQ(image.name(), path);
        EXPECT_TRUE(NSImage::imageNamed(path).isSameObject(image));
        ASSERT_TRUE(image.setName(NSString())); // let the next one take the name
    }
    // A folder and a missing file both give nil.
    EXPECT_TRUE(imageAtPath(directory.pathString(), false).isNil());
    EXPECT_TRUE(imageAtPath(NSString(u"/no/such/file.png"), false).isNil());
}

TEST(DraggingIcon, Geometry)
{
    // The expected numbers belong to rounding to nearest, the mode that is also set again at the
    // end.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    struct Case {
        NSSize image, title;
        // The label is the title with 2 points added left and right and 1 above and below: 50 × 15
        // gives 54 × 17. The icon is the image, a gap of 2 and the label side by side, 16 + 2 + 54
        // = 72, and as high as the higher of the two.
        NSSize label, icon;
        // The lower left corner of the image in the icon's flipped coordinates. Its y is half the
        // image height plus half the icon height, rounded: 5 + 8.125 gives 13.
        NSPoint imagePoint;
        // The label starts 2 points right of the image. Its y is half of the height left over,
        // rounded down: (32 - 17) / 2 = 7.5 gives 7.
        NSRect labelRect;
        // The title sits 2 points right of and 1 point below the label's corner.
        NSPoint titlePoint;
    };
    const Case cases[] = {
        // rint(8 + 8.5) = 16: a half rounds to even, down.
        { { 16, 16 }, { 50, 15 }, { 54, 17 }, { 72, 17 }, { 0, 16 }, { 18, 0, 54, 17 }, { 20, 1 } },
        // rint(8.5 + 9) = 18: a half rounds to even, up.
        { { 17, 17 }, { 50, 16 }, { 54, 18 }, { 73, 18 }, { 0, 18 }, { 19, 0, 54, 18 }, { 21, 1 } },
        { { 15, 15 }, { 50, 16 }, { 54, 18 }, { 71, 18 }, { 0, 16 }, { 17, 0, 54, 18 }, { 19, 1 } },
        { { 16, 16 }, { 50, 16 }, { 54, 18 }, { 72, 18 }, { 0, 17 }, { 18, 0, 54, 18 }, { 20, 1 } },
        // Images taller than the label: the label is centred, rounded down.
        { { 32, 32 }, { 50, 15 }, { 54, 17 }, { 88, 32 }, { 0, 32 }, { 34, 7, 54, 17 }, { 36, 8 } },
        { { 33, 33 }, { 50, 15 }, { 54, 17 }, { 89, 33 }, { 0, 33 }, { 35, 8, 54, 17 }, { 37, 9 } },
        { { 33, 33 }, { 50, 16 }, { 54, 18 }, { 89, 33 }, { 0, 33 }, { 35, 7, 54, 18 }, { 37, 8 } },
        // Wide and short, fractional title.
        { { 10, 10 }, { 50.5f, 14.25f }, { 54.5f, 16.25f }, { 66.5f, 16.25f }, { 0, 13 }, { 12, 0, 54.5f, 16.25f },
          { 14, 1 } },
    };
    // The results must not depend on the current rounding mode. A plain rint of 16.5 would give 17
    // under FE_UPWARD, while the table expects 16 in every mode.
    for (const int mode : { FE_TONEAREST, FE_UPWARD, FE_DOWNWARD }) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const Case& c : cases) {
            const DraggingIconGeometry g = draggingIconGeometry(c.image, c.title);
            const std::string at = "image " + std::to_string(c.image.height) + ", mode " + std::to_string(mode);
            EXPECT_EQ(g.labelSize, c.label) << at;
            EXPECT_EQ(g.iconSize, c.icon) << at;
            EXPECT_EQ(g.imagePoint, c.imagePoint) << at << " y " << g.imagePoint.y;
            EXPECT_EQ(g.labelRect, c.labelRect) << at << " " << text(g.labelRect);
            EXPECT_EQ(g.titlePoint, c.titlePoint) << at;
        }
    }
    // The mode is thread state that outlives the test, so it is set back for the tests that
    // follow.
    ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
}

TEST(DraggingIcon, TitleAttributes)
{
    const TextAttributes& attributes = draggingIconTitleAttributes();
    // The font is optional and is dereferenced on the next line, so the test stops here if it is
    // missing.
    ASSERT_TRUE(attributes.font.has_value());
    EXPECT_EQ(attributes.font->pointSize(), 12.0f);
    EXPECT_EQ(attributes.foregroundColor, NSColor::textColor());
    // Both calls answer a reference to one shared object, not a fresh set of attributes.
    EXPECT_EQ(&draggingIconTitleAttributes(), &attributes);
}

TEST(DraggingIcon, WithoutTitleOrImage)
{
    const NSImage image = namedImageOf(8);
    // Without a title there is nothing to add, and the same image object comes back. Without an
    // image the answer is nil, title or not.
    EXPECT_TRUE(draggingIconWithTitle(NSString(), image).isSameObject(image));
    EXPECT_TRUE(draggingIconWithTitle(NSString(u""), image).isSameObject(image));
    EXPECT_TRUE(draggingIconWithTitle(NSString(u"title"), NSImage()).isNil());
    EXPECT_TRUE(draggingIconWithTitle(NSString(), NSImage()).isNil());
}

using Pixel = std::array<int, 4>; // premultiplied R, G, B, A

Pixel pixelAt(const NSImage& image, int x, int y)
{
    // Reads the cached bitmap, four samples to a pixel, with y counted from the top row. Rows are
    // stepped by bytesPerRow, since they may be longer than their pixels. The image needs a cached
    // representation and the point must lie within it; neither is checked.
    const auto cache = cachedImageRep(image);
    const std::uint8_t* p = cache->bitmapData() + y * cache->bytesPerRow() + x * 4;
    return { p[0], p[1], p[2], p[3] };
}

// Whether the pixel (x, y) lies wholly inside, or wholly outside, a rectangle.
bool pixelInside(NSRect r, int x, int y)
{
    // A pixel is the unit square from (x, y) to (x + 1, y + 1), and all of it has to lie within
    // the edges.
    return x >= r.origin.x && x + 1 <= r.origin.x + r.size.width && y >= r.origin.y
        && y + 1 <= r.origin.y + r.size.height;
}
// Not the opposite of pixelInside: where an edge lies at 54.5, pixel 54 is neither inside nor
// outside.
bool pixelOutside(NSRect r, int x, int y)
{
    return x + 1 <= r.origin.x || x >= r.origin.x + r.size.width || y + 1 <= r.origin.y
        || y >= r.origin.y + r.size.height;
}

// An opaque picture, red over its top half and blue over its bottom half.
NSImage redOverBlue(int side)
{
    auto bitmap = solidBitmap(side, side, { 0, 0, 255, 255 });
    // Half of an odd side is rounded down: a side of 9 has four red rows and five blue ones. The
    // drawing test divides in the same way.
    for (int y = 0; y < side / 2; ++y)
        for (int x = 0; x < side; ++x) {
            // The bitmap has no alpha, so a pixel takes three samples.
            std::uint8_t* p = bitmap->bitmapData() + y * bitmap->bytesPerRow() + x * 3;
            // Green is 0 in both colours and needs no change.
            p[0] = 255, p[2] = 0;
        }
    return imageHolding(NSMakeSize(float(side), float(side)), { bitmap });
}

TEST(DraggingIcon, DrawsTheImageTheLabelAndNothingElse)
{
    // Blanks measure like a title but leave no ink, so the label shows whole.
    const NSString blanks(u"          ");
    // Measured with the icon's own attributes, so that the geometry can be worked out here apart
    // from the drawing.
    const NSSize titleSize = sizeWithAttributes(blanks, draggingIconTitleAttributes());
    ASSERT_GT(titleSize.width, 10.0f);
    // With a title higher than 8 the label is higher than 10, so the sides 8 and 9 below are
    // shorter than the label.
    ASSERT_GT(titleSize.height, 8.0f);
    const NSColor label = NSColor::selectedTextBackgroundColor();
    // The label colour at half opacity, premultiplied: a component times 0.5 times 255. A
    // component of 1 gives 127.5, which lround takes to 128, as for the alpha.
    const Pixel labelPixel { int(std::lround(label.red * 127.5)), int(std::lround(label.green * 127.5)),
                             int(std::lround(label.blue * 127.5)), 128 };
    // Odd and even heights, shorter and taller than the label.
    for (const int side : { 8, 9, 16, 17, 40, 41 }) {
        const NSImage picture = redOverBlue(side);
        const NSImage icon = draggingIconWithTitle(blanks, picture);
        ASSERT_FALSE(icon.isNil());
        ASSERT_FALSE(icon.isSameObject(picture));
        EXPECT_TRUE(icon.isFlipped());
        const DraggingIconGeometry g = draggingIconGeometry(picture.size(), titleSize);
        ASSERT_EQ(icon.size(), g.iconSize);
        ASSERT_TRUE(cachedImageRep(icon));
        // The image point marks the lower edge because y counts downward, so the top lies one side
        // above it: 16 - 16 = 0 for a side of 16 in an icon 17 high.
        const NSRect imageRect { { 0, g.imagePoint.y - float(side) }, picture.size() };
        // Within the icon, and upright.
        ASSERT_GE(imageRect.origin.y, 0.0f) << side;
        ASSERT_LE(g.imagePoint.y, g.iconSize.height) << side;
        // The title may measure a fraction of a point, so the number of pixels is taken from the
        // bitmap and not from the icon's size.
        const int wide = cachedImageRep(icon)->pixelsWide(), high = cachedImageRep(icon)->pixelsHigh();
        // Counting the pixels of each kind shows that the checks in the loop really ran.
        int imagePixels = 0, labelPixels = 0, clearPixels = 0;
        for (int y = 0; y < high; ++y)
            for (int x = 0; x < wide; ++x) {
                const Pixel p = pixelAt(icon, x, y);
                const std::string at = std::to_string(side) + ": (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                // Pixels are sorted into image, label and clear ground. One that is cut by an edge
                // fits none of these and is left unchecked.
                if (pixelInside(imageRect, x, y)) {
                    const bool top = y - int(imageRect.origin.y) < side / 2;
                    EXPECT_EQ(p, (top ? Pixel { 255, 0, 0, 255 } : Pixel { 0, 0, 255, 255 })) << at;
                    ++imagePixels;
                } else if (pixelInside(g.labelRect, x, y)) {
                    // Blending may round either way, so each sample may differ by one.
                    for (int i = 0; i < 4; ++i)
                        EXPECT_NEAR(p[std::size_t(i)], labelPixel[std::size_t(i)], 1) << at << " sample " << i;
                    ++labelPixels;
                } else if (pixelOutside(imageRect, x, y) && pixelOutside(g.labelRect, x, y)) {
                    EXPECT_EQ(p, (Pixel { 0, 0, 0, 0 })) << at;
                    ++clearPixels;
                }
            }
        // The image lies on whole pixels and nothing covers it, so each of its pixels must have
        // been counted.
        EXPECT_EQ(imagePixels, side * side);
        EXPECT_GT(labelPixels, 0);
        EXPECT_GT(clearPixels, 2 * high - 1); // at least the two-point gap
    }
}

TEST(DraggingIcon, DrawsTheTitleInsideTheLabel)
{
    const NSString title(u"WWWW");
    const NSImage picture = redOverBlue(16);
    const NSImage icon = draggingIconWithTitle(title, picture);
    ASSERT_FALSE(icon.isNil());
    const DraggingIconGeometry g
        = draggingIconGeometry(picture.size(), sizeWithAttributes(title, draggingIconTitleAttributes()));
    // The text's box, with a pixel to spare for antialiased edges.
    const NSSize titleSize = sizeWithAttributes(title, draggingIconTitleAttributes());
    // Widened by one on all four sides: the origin moves back by 1 and the size grows by 2.
    const NSRect titleRect { { g.titlePoint.x - 1, g.titlePoint.y - 1 }, { titleSize.width + 2, titleSize.height + 2 } };
    const auto cache = cachedImageRep(icon);
    int ink = 0;
    // The scan starts at the label's left edge. The opaque red pixels of the picture would
    // otherwise pass for ink, with an alpha of 255 and no blue.
    for (int y = 0; y < cache->pixelsHigh(); ++y)
        for (int x = int(g.labelRect.origin.x); x < cache->pixelsWide(); ++x) {
            // The label alone has an alpha of about 128, so only a pixel with text over it exceeds
            // 140.
            const Pixel p = pixelAt(icon, x, y);
            // Black text over the label: darker and more opaque than the label alone.
            if (p[3] > 140 && p[2] < 100) {
                EXPECT_FALSE(pixelOutside(titleRect, x, y)) << x << ", " << y;
                ++ink;
            }
        }
    EXPECT_GT(ink, 20);
}

std::vector<std::u16string> typesOf(const NSPasteboard& pasteboard)
{
    // The order is kept, since the tests also check in which order the types are offered.
    std::vector<std::u16string> types;
    for (const NSString& type : pasteboard.types())
        types.push_back(type.u16string());
    return types;
}

// UTF-16 copies of the type names, in the form that typesOf returns and PasteboardTypeSet holds.
const std::u16string kPDF(NSPDFPboardType), kTIFF(NSTIFFPboardType), kPICT(NSPICTPboardType),
    kPostScript(NSPostScriptPboardType);

TEST(ImagePasteboard, PDFAndBitmap)
{
    const auto pdf = pdfOf(40, 20);
    const NSImage image = imageHolding(NSMakeSize(40, 20), { pdf, bitmapOf(40, 20) });
    NSPasteboard pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // The result counts the types declared. A null set means that no type is excepted.
    EXPECT_EQ(addDataToPasteboard(image, pasteboard, nullptr), 2);
    EXPECT_EQ(typesOf(pasteboard), (std::vector<std::u16string> { kPDF, kTIFF }));
    EXPECT_EQ(pasteboard.dataForType(NSString(kPDF)), pdf->PDFRepresentation());
    // TIFF comes from the image when first asked.
    const NSData tiff = pasteboard.dataForType(NSString(kTIFF));
    ASSERT_FALSE(tiff.isNil());
    EXPECT_EQ(tiff, image.TIFFRepresentation());
    EXPECT_FALSE(NSImage::initWithData(tiff).isNil());
}

TEST(ImagePasteboard, ExceptTypesAreSkippedAndWrittenTypesJoinThem)
{
    const auto pdf = pdfOf(40, 20);
    const NSImage image = imageHolding(NSMakeSize(40, 20), { pdf, bitmapOf(40, 20) });
    NSPasteboard pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // The set works both ways: the call skips the types in it and adds those it writes.
    PasteboardTypeSet except { kTIFF };
    EXPECT_EQ(addDataToPasteboard(image, pasteboard, &except), 1);
    EXPECT_EQ(typesOf(pasteboard), std::vector<std::u16string> { kPDF });
    EXPECT_EQ(except, (PasteboardTypeSet { kTIFF, kPDF }));

    // Everything excepted: nothing is declared.
    NSPasteboard other = NSPasteboard::pasteboardWithUniqueName();
    // The set filled by the first call now holds both types, so a second call with it has nothing
    // left to offer.
    EXPECT_EQ(addDataToPasteboard(image, other, &except), 0);
    EXPECT_TRUE(other.types().empty());

    // Without TIFF excepted, TIFF does not join the set.
    PasteboardTypeSet empty;
    NSPasteboard third = NSPasteboard::pasteboardWithUniqueName();
    EXPECT_EQ(addDataToPasteboard(image, third, &empty), 2);
    EXPECT_EQ(empty, PasteboardTypeSet { kPDF });

    NSPasteboard nil;
    // A nil pasteboard takes nothing, and the count is 0.
    EXPECT_EQ(addDataToPasteboard(image, nil, nullptr), 0);
}

TEST(ImagePasteboard, EachTypeFromTheFirstRepresentationThatOffersIt)
{
    // The two documents differ in page size and so in their data, which lets the comparison below
    // tell which one was used.
    const auto firstPDF = NSPDFImageRep::initWithData(makePDF(40, 20));
    const auto laterPDF = NSPDFImageRep::initWithData(makePDF(80, 30));
    const auto pict = pictOf();
    ASSERT_NE(firstPDF->PDFRepresentation(), laterPDF->PDFRepresentation());
    const NSImage image = imageHolding(NSMakeSize(40, 20), { bitmapOf(4, 4), pict, firstPDF, laterPDF });
    NSPasteboard pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // Four representations give three types: the later PDF adds none.
    EXPECT_EQ(addDataToPasteboard(image, pasteboard, nullptr), 3);
    // PICT and PDF follow the order of their representations. TIFF comes last although the bitmap
    // stands first, because it is made from the whole image.
    EXPECT_EQ(typesOf(pasteboard), (std::vector<std::u16string> { kPICT, kPDF, kTIFF }));
    EXPECT_EQ(pasteboard.dataForType(NSString(kPDF)), firstPDF->PDFRepresentation());
    EXPECT_EQ(pasteboard.dataForType(NSString(kPICT)), pict->PICTRepresentation());
}

TEST(ImagePasteboard, EPSGivesPDFAndPostScript)
{
    const auto eps = epsOf();
    const NSImage image = imageHolding(NSMakeSize(100, 50), { eps });
    NSPasteboard pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // One representation supplies two types, and TIFF is the third.
    EXPECT_EQ(addDataToPasteboard(image, pasteboard, nullptr), 3);
    EXPECT_EQ(typesOf(pasteboard), (std::vector<std::u16string> { kPDF, kPostScript, kTIFF }));
    EXPECT_EQ(pasteboard.dataForType(NSString(kPostScript)), eps->EPSRepresentation());
    // The PDF is the EPS document's conversion, made for the pasteboard.
    const NSData pdf = pasteboard.dataForType(NSString(kPDF));
    ASSERT_FALSE(pdf.isNil());
    // The conversion has to exist before its data can be compared on the next line.
    ASSERT_TRUE(PDFImageRep(*eps));
    EXPECT_EQ(pdf, PDFRepresentation(*eps));
    // Reading the data back shows that it is a PDF document whose page kept the size of the EPS.
    const auto page = NSPDFImageRep::initWithData(pdf);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bounds().size, NSMakeSize(100, 50));

    // Where the platform has no PDF conversion of EPS, only PostScript is offered.
    PlatformVersion old(testing::kVersionThatFails);
    // A new EPS representation, not the one that has already been converted above.
    const NSImage oldImage = imageHolding(NSMakeSize(100, 50), { epsOf() });
    NSPasteboard oldPasteboard = NSPasteboard::pasteboardWithUniqueName();
    EXPECT_EQ(addDataToPasteboard(oldImage, oldPasteboard, nullptr), 2);
    EXPECT_EQ(typesOf(oldPasteboard), (std::vector<std::u16string> { kPostScript, kTIFF }));
}

TEST(ImagePasteboard, ProvidesOnlyTIFF)
{
    const NSImage image = imageHolding(NSMakeSize(4, 4), { bitmapOf(4, 4) });
    NSPasteboard pasteboard = NSPasteboard::pasteboardWithUniqueName();
    // Declares both types without any data, so that what arrives later can only come from the
    // calls below.
    pasteboard.declareTypes({ NSString(kPDF), NSString(kTIFF) }, {});
    // Declaring types again would change this count, so it shows that the calls leave the
    // declaration alone.
    const std::int64_t changeCount = pasteboard.changeCount();
    // PDF is declared but not provided on request, and a type that was never declared is passed
    // over as well.
    pasteboardProvideDataForType(image, pasteboard, NSString(kPDF));
    pasteboardProvideDataForType(image, pasteboard, NSString(u"public.other"));
    EXPECT_TRUE(pasteboard.dataForType(NSString(kPDF)).isNil());
    EXPECT_EQ(typesOf(pasteboard), (std::vector<std::u16string> { kPDF, kTIFF }));
    EXPECT_EQ(pasteboard.changeCount(), changeCount);
    // The call hands its data to the pasteboard directly, where the next line reads it.
    pasteboardProvideDataForType(image, pasteboard, NSString(kTIFF));
    EXPECT_EQ(pasteboard.dataForType(NSString(kTIFF)), image.TIFFRepresentation());
}

} // namespace
} // namespace welmo
