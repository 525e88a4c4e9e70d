// The helper over a real bus, beside a peer on the same input in the same run:
// RichDataWithContentsOfFile of a 1 MB RTF against `unrtf --text` of that
// file, and the round trip of a request for a missing file (the bus overhead).
#include "bench_support.hpp"

#include "welmo/server/welmo_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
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
    std::printf("Round trip of a request for a missing file:         %8.3f ms (median of 1001; goal: below 1 ms)\n",
                roundTrip);
    std::filesystem::remove_all(folder);
    return 0;
}
