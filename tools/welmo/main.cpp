// welmo: the helper's requests from a shell, and local tools that need no helper.
#include "welmo/server/welmo_background_server.hpp"
#include "welmo/version.hpp"
#include "broker.hpp"
#include "workers/workers.hpp"

#include "confined_jobs.hpp"
#include "export_command.hpp"
#include "filter_command.hpp"
#include "helper_commands.hpp"
#include "info_command.hpp"
#include "sort_command.hpp"
#include "table_command.hpp"
#include "thumbnail_command.hpp"
#include "thumbnails_command.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace welmo::cli {
namespace {

constexpr const char* kUsage = R"(usage: welmo COMMAND [ARGUMENTS]

Commands:
  serve                     run the helper on the session bus
  image FILE                sizes, flags and a thumbnail of an image through the helper
  pdf FILE                  the PDF data of a PDF, EPS or PostScript file through the helper
  rich FILE                 read a document (text, RTF, RTFD, HTML, DOCX, ODT) through the helper
  write-rtfd DATA PATH      write the RTFD data in the file DATA as a package at PATH
  thumbnail [-s SIZE] INPUT OUTPUT
                            one file's thumbnail as a PNG, as desktops run it (no helper)
  thumbnails --out DIR FILE|DIR...
                            thumbnails of many files at once, on every core (no helper)
  info FILE                 describe an image file (no helper needed)
  table FILE                print the rows of a CSV, TSV, TAB or ID2XF file
  sort                      sort lines of standard input in the file-name order
  filter OPERATION ... IN OUT
                            run one bitmap filter on an image file (no helper)
  export --type T IN OUT | --best IN DIR
                            write an image file in another format (no helper)
  help [COMMAND]            show help for a command
  --version                 print the version

The helper is reached on the session bus. Where there is none, welmo brings up
a private bus and a helper for the call. Run 'welmo COMMAND --help' for details.
)";

constexpr const char* kServeUsage = R"(usage: welmo serve

Runs the helper: it owns org.welmo.WelmoBackgroundServer on the session bus,
and org.freedesktop.thumbnails.Thumbnailer1 and Cache1 where no other
thumbnail service has them, and serves requests until it is stopped.
)";

int run(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || (command == "help" && arguments.empty())) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("welmo %s\n", kVersion);
        return 0;
    }
    if (command == "help") {
        std::vector<char*> forwarded = { argv[0], argv[2], const_cast<char*>("--help") };
        return run(3, forwarded.data());
    }
    if (command == "serve") {
        if (wantsHelp(arguments)) {
            std::fputs(kServeUsage, stdout);
            return 0;
        }
        return runServer({ "/proc/self/exe", "--worker" }, kServerTimeout);
    }
    // The helper and the batch commands start this program again with this
    // to make their confined workers.
    if (command == "--worker" && argc == 2)
        return workers::serveAsWorker(answerWorkerRequest);
    if (command == "image")
        return runImageCommand(arguments);
    if (command == "pdf")
        return runPDFCommand(arguments);
    if (command == "rich")
        return runRichCommand(arguments);
    if (command == "write-rtfd")
        return runWriteRTFDCommand(arguments);
    if (command == "thumbnails")
        return runThumbnailsCommand(arguments);
    if (command == "thumbnail")
        return runThumbnailCommand(arguments);
    if (command == "info")
        return runInfoCommand(arguments);
    if (command == "table")
        return runTableCommand(arguments);
    if (command == "sort")
        return runSortCommand(argc - 1, argv + 1);
    if (command == "filter")
        return runFilterCommand(argc - 1, argv + 1);
    if (command == "export")
        return runExportCommand(arguments);
    return usageError(kUsage, "unknown command '" + command + "'");
}

} // namespace
} // namespace welmo::cli

int main(int argc, char** argv) { return welmo::cli::run(argc, argv); }
