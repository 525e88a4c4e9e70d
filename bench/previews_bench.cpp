// The first page of a 1 MB Word document (.docx, written by pandoc from
// generated markdown) as a thumbnail in a 256-pixel box: read, laid out,
// drawn and written as PNG, in this process and through `welmo thumbnail`
// (a process and its confined worker, as the desktop runs it), beside
// LibreOffice converting the same file to PNG (soffice --headless
// --convert-to png, the one peer that lays documents out), in the same run.
// Runs alternate; each figure is a median. The peer's figure includes
// starting its process; it runs with a profile of its own, made before the
// first measured run.
//
// Run as: welmo_bench_previews [runs] [path of the welmo CLI]; needs pandoc,
// and soffice (Debian's libreoffice-writer-nogui), without which the peer is
// skipped with a message.
#include "bench_documents.hpp"
#include "bench_support.hpp"

#include "welmo/platform/previews/previews.hpp"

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
    const std::string welmo = argc > 2 ? argv[2] : "";
    const fs::path folder = fs::temp_directory_path() / ("welmo-previews-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "out");
    const fs::path markdown = folder / "text.md", docx = folder / "text.docx";
    std::ofstream(markdown) << makeMarkdown(2600000); // a .docx of about 1 MB
    if (!runQuietly({ "pandoc", "-f", "markdown", "-t", "docx", "-o", docx.string(), markdown.string() })) {
        std::fprintf(stderr, "cannot make the .docx file (is pandoc installed?)\n");
        return 1;
    }
    const NSString path = NSString::fromUTF8(docx.string());
    const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
    const std::vector<std::string> soffice = { "soffice", profile, "--headless", "--convert-to", "png",
                                               "--outdir", (folder / "out").string(), docx.string() };
    const bool peer = runQuietly(soffice); // makes its profile
    if (!peer)
        std::fprintf(stderr, "soffice is missing or failed (Debian's libreoffice-writer-nogui): the peer is skipped\n");

    std::vector<double> ours, cli, theirs;
    for (int run = 0; run < runs; ++run) {
        NSData png;
        ours.push_back(milliseconds([&] {
            const Preview preview = previewOfFile(path, { 256, 256 }, nullptr);
            if (preview.bitmap)
                png = preview.bitmap->representationUsingType(NSPNGFileType);
        }));
        if (png.isNil()) {
            std::fprintf(stderr, "no preview of the .docx file\n");
            return 1;
        }
        if (!welmo.empty()) {
            bool made = false;
            cli.push_back(milliseconds([&] {
                made = runQuietly({ welmo, "thumbnail", "-s", "256", docx.string(), (folder / "ours.png").string() });
            }));
            if (!made) {
                std::fprintf(stderr, "welmo thumbnail failed\n");
                return 1;
            }
        }
        if (peer)
            theirs.push_back(milliseconds([&] { runQuietly(soffice); }));
    }
    std::printf(".docx of %.2f MB, first page into 256 x 256, %d runs, medians:\n", double(fs::file_size(docx)) / 1e6,
                runs);
    std::printf("  previewOfFile + PNG (this process)  %8.1f ms\n", median(ours));
    if (!cli.empty())
        std::printf("  welmo thumbnail -s 256              %8.1f ms\n", median(cli));
    if (peer) {
        std::printf("  soffice --headless --convert-to png %8.1f ms\n", median(theirs));
        std::printf("  ratio %.3f in this process", median(ours) / median(theirs));
        if (!cli.empty())
            std::printf(", %.3f through welmo thumbnail", median(cli) / median(theirs));
        std::printf(" (goal: at most 0.05)\n");
    }
    fs::remove_all(folder);
    return 0;
}
