// The helper over a real bus, beside a peer on the same input in the same run:
// RichDataWithContentsOfFile of a 1 MB RTF against `unrtf --text` of that
// file; the image reply of a 2000 x 1000 JPEG through the helper's confined
// workers against the same request answered inside the process on the bus
// (as the helper did before it had workers), alternating; and the round trip
// of a request for a missing file (the bus overhead); and 1 MiB of random
// bytes (bare, and behind RTFD's signature) refused by writeRTFDDataToFile
// against the same megabyte copied into a package by it (RTFD data whose one
// attachment holds those bytes).
#include "bench_pictures.hpp"
#include "bench_support.hpp"
#include "welmo/server/welmo_background_server.hpp"

#include "welmo/server/welmo_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using welmo::bench::median;
using welmo::bench::milliseconds;
using welmo::bench::runQuietly;

template <typename Work>
double medianMilliseconds(int runs, Work work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(milliseconds(work));
    return median(times);
}

// About 1 MB of RTF: paragraphs of mixed formatting, accents as \'hh and \u.
std::string makeRTF()
{
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\froman Times;}}"
                      "{\\colortbl;\\red255\\green0\\blue0;}\\paperw11900\\paperh16840\n";
    for (int i = 0; rtf.size() < 1000 * 1000; ++i) {
        rtf += "\\pard\\f0\\fs24 Paragraph " + std::to_string(i)
            + ": the quick brown fox jumps over the lazy dog. {\\b bold} {\\i italic} caf\\'e9 "
              "na\\u239 ?ve \\u8364 ? {\\cf1 red text} and more words to fill the line.\\par\n";
    }
    return rtf + "}";
}

// RTFD data of a one-line document whose attachment holds the bytes.
welmo::NSData makeRTFDData(const welmo::NSData& attachment)
{
    static constexpr std::string_view rtf = "{\\rtf1\\ansi{{\\NeXTGraphic data.bin \\width20 \\height20}\\'ac}}";
    welmo::NSFileWrapper package;
    package.addRegularFileWithContents(welmo::NSData(rtf.data(), rtf.size()), u"TXT.rtf");
    package.addRegularFileWithContents(attachment, u"data.bin");
    return package.serializedRepresentation();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace welmo;
    const std::string server = argc > 1 ? argv[1] : "welmo-server";
    std::string error;
    auto client = WelmoClient::connectPrivately({ server }, &error);
    if (!client) {
        std::fprintf(stderr, "server_bench: %s\n", error.c_str());
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("welmo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto rtfPath = folder / "document.rtf";
    std::ofstream(rtfPath, std::ios::binary) << makeRTF();
    const NSString path = NSString::fromUTF8(rtfPath.string());
    const NSString missing = NSString::fromUTF8((folder / "missing.rtf").string());

    // Warm both up once: page cache, code, the helper's tables.
    client->RichDataWithContentsOfFile(path);
    const bool haveUnrtf = runQuietly({ "unrtf", "--text", rtfPath.string() });

    const double ours = medianMilliseconds(9, [&] { client->RichDataWithContentsOfFile(path); });
    const double unrtf = haveUnrtf ? medianMilliseconds(9, [&] { runQuietly({ "unrtf", "--text", rtfPath.string() }); }) : 0;
    const double roundTrip = medianMilliseconds(1001, [&] { client->RichDataWithContentsOfFile(missing); });

    std::printf("RichDataWithContentsOfFile, 1 MB RTF over the bus: %8.2f ms (median of 9)\n", ours);
    if (haveUnrtf)
        std::printf("unrtf --text, same file:                           %8.2f ms (median of 9)\n"
                    "  ratio ours / unrtf: %.2f (goal: below 1)\n",
                    unrtf, ours / unrtf);
    else
        std::printf("unrtf is not installed: no peer figure\n");
    // The same JPEG request, answered by a worker and answered in process,
    // one after the other.
    const auto jpegPath = folder / "photo.jpg";
    bench::writeFile(jpegPath, bench::makePicture(2000, 1000, false)->representationUsingType(NSJPEGFileType));
    const NSString jpeg = NSString::fromUTF8(jpegPath.string());
    auto inProcess = NSConnection::connectionWithAddress(client->privateBus()->address());
    inProcess->setRootObject(std::make_shared<WelmoBackgroundServer>(), serverIntrospectionXML(), kServerInterface,
                             kServerObjectPath);
    inProcess->registerName("org.welmo.InProcessBench");
    std::thread([] { NSRunLoop::currentRunLoop().run(); }).detach();
    auto asker = NSConnection::connectionWithAddress(client->privateBus()->address());
    NSRemoteProxy inProcessProxy(asker->bus(), "org.welmo.InProcessBench", kServerObjectPath, kServerInterface);
    std::vector<double> confined, unconfined;
    for (int i = 0; i < 41; ++i) {
        confined.push_back(milliseconds([&] { client->ImageWithContentsOfFile(jpeg); }));
        unconfined.push_back(milliseconds([&] { inProcessProxy.call("ImageWithContentsOfFile", NSArray { jpeg }, "(s)"); }));
    }
    std::printf("Image reply of a 2000 x 1000 JPEG, confined worker: %8.2f ms (median of 41)\n"
                "  the same, answered in process:                   %8.2f ms (median of 41)\n"
                "  ratio worker / in process: %.2f (goal: at most 1.1)\n",
                median(confined), median(unconfined), median(confined) / median(unconfined));
    std::printf("Round trip of a request for a missing file:         %8.3f ms (median of 1001; goal: at most 0.3 ms)\n",
                roundTrip);

    // Random bytes are no RTFD data, nor are they behind RTFD's signature;
    // refusing either should cost no more than writing the same megabyte
    // into a package does.
    std::vector<std::uint8_t> noise(1 << 20);
    std::mt19937 random(26);
    std::generate(noise.begin(), noise.end(), [&] { return std::uint8_t(random()); });
    const NSData randomData(noise.data(), noise.size());
    std::copy_n("rtfd\0\0\0\0", 8, noise.begin());
    const NSData signedData(noise.data(), noise.size());
    const NSData packageData = makeRTFDData(randomData);
    const auto packagePath = folder / "copied.rtfd";
    const NSString refusedPackage = NSString::fromUTF8((folder / "refused.rtfd").string());
    const NSString copiedPackage = NSString::fromUTF8(packagePath.string());
    std::vector<double> refused, refusedSigned, copied;
    bool answersRight = true;
    // Each call with the answer it must give: NO, NO, then YES.
    const auto timed = [&](const NSData& data, const NSString& path, bool expected) {
        return milliseconds([&] { answersRight &= client->writeRTFDDataToFile(data, path) == expected; });
    };
    for (int i = 0; i < 21; ++i) {
        std::filesystem::remove_all(packagePath);
        refused.push_back(timed(randomData, refusedPackage, false));
        refusedSigned.push_back(timed(signedData, refusedPackage, false));
        copied.push_back(timed(packageData, copiedPackage, true));
    }
    std::error_code unreadable;
    answersRight &= std::filesystem::file_size(packagePath / "data.bin", unreadable) == noise.size();
    std::printf("writeRTFDDataToFile, 1 MiB of random bytes refused: %8.2f ms (median of 21)\n"
                "  the same behind RTFD's signature, refused:       %8.2f ms (median of 21)\n"
                "  the same megabyte copied into a package:         %8.2f ms (median of 21)\n"
                "  ratios refused / copied: %.2f and %.2f (goal: at most 1)%s\n",
                median(refused), median(refusedSigned), median(copied), median(refused) / median(copied),
                median(refusedSigned) / median(copied), answersRight ? "" : "  WRONG ANSWERS: NO, NO and YES expected");
    std::filesystem::remove_all(folder);
    return answersRight ? 0 : 1;
}
