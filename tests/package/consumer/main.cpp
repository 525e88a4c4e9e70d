// A program of someone else's, built against an installed Welmo: it trims a
// string, reads an image's size and prints the helper's reply for a document.
#include <welmo/platform/graphics/image.hpp>
#include <welmo/server/welmo_background_server.hpp>
#include <welmo/strings/trimming.hpp>
#include <welmo/version.hpp>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace welmo;
    if (argc != 3) {
        std::fputs("usage: consumer IMAGE DOCUMENT\n", stderr);
        return 2;
    }
    std::printf("welmo %s\n", kVersion);
    std::printf("trimmed: [%s]\n", stringByTrimmingWhiteSpaces(NSString(u"  \t a b \n")).UTF8String().c_str());
    const NSImage image = NSImage::initWithContentsOfFile(NSString::fromUTF8(argv[1]));
    std::printf("size: %g x %g\n", image.size().width, image.size().height);
    WelmoBackgroundServer server;
    const id reply = server.RichDataWithContentsOfFile(NSString::fromUTF8(argv[2]));
    std::printf("reply: %s\n", reply.isNil() ? "nil" : reply.as<NSDictionary>() ? "a dictionary" : "something else");
    if (const NSDictionary* dictionary = reply.as<NSDictionary>())
        std::printf("string: %s\n", dictionary->objectForKey(u"String").description().UTF8String().c_str());
    return 0;
}
