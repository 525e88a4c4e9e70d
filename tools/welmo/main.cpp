// welmo: the helper's requests from a shell, and local tools that need no helper.
#include "output.hpp"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/server/welmo_background_server.hpp"
#include "welmo/server/welmo_client.hpp"
#include "welmo/version.hpp"

#include "filter_command.hpp"
#include "info_command.hpp"
#include "sort_command.hpp"
#include "table_command.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace welmo::cli {
namespace {

constexpr const char* kUsage = R"(usage: welmo COMMAND [ARGUMENTS]

Commands:
  serve                     run the helper on the session bus
  rich FILE                 read a document (text, RTF, RTFD) through the helper
  write-rtfd DATA PATH      write the RTFD data in the file DATA as a package at PATH
  info FILE                 describe an image file (no helper needed)
  table FILE                print the rows of a CSV, TSV, TAB or ID2XF file
  sort                      sort lines of standard input in the file-name order
  filter OPERATION ... IN OUT
                            run one bitmap filter on an image file (no helper)
  help [COMMAND]            show help for a command
  --version                 print the version

The helper is reached on the session bus. Where there is none, welmo brings up
a private bus and a helper for the call. Run 'welmo COMMAND --help' for details.
)";

constexpr const char* kServeUsage = R"(usage: welmo serve

Runs the helper: it owns org.welmo.WelmoBackgroundServer on the session bus
and serves requests until it is stopped.
)";

constexpr const char* kRichUsage = R"(usage: welmo rich [--json] [--data-out FILE] PATH

Asks the helper for the rich-text reply of the document at PATH: its RTF or
RTFD data, length in UTF-16 units, whether it holds attachments, its text and
its document attributes, in that order.
  --json            print one JSON object with the reply's keys in order
                    (data as base64; null when the helper answers nil)
  --data-out FILE   write the data to FILE instead of printing it
Exits with 1 when the helper answers nil.
)";

constexpr const char* kWriteUsage = R"(usage: welmo write-rtfd [--json] DATA PATH

Sends the RTFD data in the file DATA to the helper, which writes it as an RTFD
package at PATH. Prints YES or NO (true or false with --json); exits with 1 on NO.
)";

bool wantsHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}

std::string selfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("welmo");
}

// The helper runs in a directory of its own: it is sent absolute paths.
NSString absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return NSString::fromUTF8(error ? path : absolute.string());
}

std::unique_ptr<WelmoClient> connectToHelper()
{
    std::string error;
    auto client = WelmoClient::connect({ selfPath(), "serve" }, &error);
    if (!client)
        std::fprintf(stderr, "welmo: cannot reach the helper: %s\n", error.c_str());
    return client;
}

int usageError(const char* usage, const std::string& message)
{
    std::fprintf(stderr, "welmo: %s\n\n%s", message.c_str(), usage);
    return 2;
}

int runRich(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(kRichUsage, stdout);
        return 0;
    }
    bool asJSON = false;
    std::string dataOut, path;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--json")
            asJSON = true;
        else if (arguments[i] == "--data-out" && i + 1 < arguments.size())
            dataOut = arguments[++i];
        else if (path.empty() && (arguments[i].empty() || arguments[i][0] != '-'))
            path = arguments[i];
        else
            return usageError(kRichUsage, "unexpected argument '" + arguments[i] + "'");
    }
    if (path.empty())
        return usageError(kRichUsage, "rich needs a PATH");

    auto client = connectToHelper();
    if (!client)
        return 1;
    const id reply = client->RichDataWithContentsOfFile(absolutePath(path));
    if (!client->lastError().empty()) {
        std::fprintf(stderr, "welmo: the request failed: %s\n", client->lastError().c_str());
        return 1;
    }
    std::string dataText;
    if (!dataOut.empty()) {
        if (const NSDictionary* dictionary = reply.as<NSDictionary>()) {
            if (const NSData* data = dictionary->objectForKey(u"Data").as<NSData>()) {
                std::ofstream out(dataOut, std::ios::binary);
                out.write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
                if (!out) {
                    std::fprintf(stderr, "welmo: cannot write %s\n", dataOut.c_str());
                    return 1;
                }
                dataText = dataOut;
            }
        }
    }
    std::fputs((asJSON ? json(reply, dataText) + "\n" : text(reply, dataText)).c_str(), stdout);
    if (reply.isNil()) {
        std::fprintf(stderr, "welmo: the helper could not read %s (nil)\n", path.c_str());
        return 1;
    }
    return 0;
}

int runWriteRTFD(const std::vector<std::string>& arguments)
{
    if (wantsHelp(arguments)) {
        std::fputs(kWriteUsage, stdout);
        return 0;
    }
    bool asJSON = false;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) {
        if (argument == "--json")
            asJSON = true;
        else
            operands.push_back(argument);
    }
    if (operands.size() != 2)
        return usageError(kWriteUsage, "write-rtfd needs DATA and PATH");
    const NSData data = NSData::dataWithContentsOfFile(operands[0].c_str());
    if (data.isNil()) {
        std::fprintf(stderr, "welmo: cannot read %s\n", operands[0].c_str());
        return 1;
    }
    auto client = connectToHelper();
    if (!client)
        return 1;
    const std::optional<bool> written = client->writeRTFDDataToFile(data, absolutePath(operands[1]));
    if (!written) {
        std::fprintf(stderr, "welmo: the request failed: %s\n", client->lastError().c_str());
        return 1;
    }
    std::puts(asJSON ? (*written ? "true" : "false") : (*written ? "YES" : "NO"));
    if (!*written) {
        std::fprintf(stderr, "welmo: the helper did not write %s\n", operands[1].c_str());
        return 1;
    }
    return 0;
}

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
        return runServer();
    }
    if (command == "rich")
        return runRich(arguments);
    if (command == "write-rtfd")
        return runWriteRTFD(arguments);
    if (command == "info")
        return runInfoCommand(argc - 1, argv + 1);
    if (command == "table")
        return runTableCommand(argc - 1, argv + 1);
    if (command == "sort")
        return runSortCommand(argc - 1, argv + 1);
    if (command == "filter")
        return runFilterCommand(argc - 1, argv + 1);
    return usageError(kUsage, "unknown command '" + command + "'");
}

} // namespace
} // namespace welmo::cli

int main(int argc, char** argv) { return welmo::cli::run(argc, argv); }
