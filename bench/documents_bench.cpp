// The text of a 1 MB Word document (.docx, written by pandoc from generated
// markdown: paragraphs with bold and italic words, lists and tables), read by
// the text storage as the helper reads it, beside pandoc converting the same
// file to plain text, in the same run. Runs alternate; each figure is a
// median. The peer's figure includes starting its process.
//
// Run as: welmo_bench_documents [runs]; needs pandoc.
#include "bench_documents.hpp"
#include "bench_support.hpp"

#include "welmo/platform/richtext/text_storage.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace welmo;
using namespace welmo::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("welmo-documents-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path markdown = folder / "text.md", docx = folder / "text.docx", plain = folder / "text.txt";
    // About 2.6 MB of markdown makes a .docx of about 1 MB.
    std::ofstream(markdown) << makeMarkdown(2600000);
    if (!runQuietly({ "pandoc", "-f", "markdown", "-t", "docx", "-o", docx.string(), markdown.string() })) {
        std::fprintf(stderr, "cannot make the .docx file (is pandoc installed?)\n");
        return 1;
    }
    const NSString path = NSString::fromUTF8(docx.string());

    std::vector<double> ours, peer;
    std::uint32_t length = 0;
    for (int run = 0; run < runs; ++run) {
        std::optional<NSTextStorage> storage;
        NSDictionary attributes;
        ours.push_back(milliseconds([&] { storage = NSTextStorage::initWithPath(path, &attributes); }));
        if (!storage || storage->length() == 0) {
            std::fprintf(stderr, "the .docx file was not read\n");
            return 1;
        }
        length = storage->length();
        bool converted = false;
        peer.push_back(milliseconds(
            [&] { converted = runQuietly({ "pandoc", "-f", "docx", "-t", "plain", "-o", plain.string(), docx.string() }); }));
        if (!converted) {
            std::fprintf(stderr, "pandoc failed\n");
            return 1;
        }
    }
    std::printf(".docx of %.2f MB (%u UTF-16 units of text), %d runs, medians:\n", double(fs::file_size(docx)) / 1e6,
                length, runs);
    std::printf("  NSTextStorage::initWithPath        %8.1f ms\n", median(ours));
    std::printf("  pandoc -f docx -t plain            %8.1f ms\n", median(peer));
    std::printf("  ratio %.3f (goal: at most 0.1)\n", median(ours) / median(peer));
    fs::remove_all(folder);
    return 0;
}
