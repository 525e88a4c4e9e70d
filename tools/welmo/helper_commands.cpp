#include "helper_commands.hpp"

#include "files.hpp"
#include "options.hpp"
#include "output.hpp"

#include "welmo/platform/foundation/data.hpp"
#include "welmo/server/welmo_client.hpp"

#include <cstdio>
#include <filesystem>
#include <glib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace welmo::cli {

namespace {

constexpr const char* kImageUsage = R"(usage: welmo image [--pdf] [--json] [--thumb-out FILE] [--pdf-out FILE] PATH

Asks the helper for the image reply of the file at PATH: its size in points
and in pixels, whether it is only bitmaps, whether it has transparency, and a
thumbnail (TIFF, fitted into 256 x 256 pixels), in that order.
  --pdf              ask for the reply with the document's PDF data last
  --json             print one JSON object with the reply's keys in order
                     (null when the helper answers nil)
  --thumb-out FILE   write the thumbnail to FILE
  --pdf-out FILE     write the PDF data to FILE (implies --pdf)
Data that is not written out is shown as its length and SHA-256.
Exits with 1 when the helper answers nil.
)";

constexpr const char* kPDFUsage = R"(usage: welmo pdf [--out FILE] PATH

Asks the helper for the PDF data of the PDF, EPS or PostScript file at PATH
(for EPS and PostScript, its conversion to PDF). Prints its length and SHA-256,
or writes it to FILE with --out. Exits with 1 when the helper answers nil.
)";

constexpr const char* kRichUsage = R"(usage: welmo rich [--json] [--data-out FILE] PATH

Asks the helper for the rich-text reply of the document at PATH (plain text,
RTF, RTFD, HTML, Word .docx or OpenDocument .odt): its RTF or RTFD data,
length in UTF-16 units, whether it holds attachments, its text and its
document attributes, in that order.
  --json            print one JSON object with the reply's keys in order
                    (data as base64; null when the helper answers nil)
  --data-out FILE   write the data to FILE instead of printing it
Exits with 1 when the helper answers nil.
)";

constexpr const char* kWriteUsage = R"(usage: welmo write-rtfd [--json] DATA PATH

Sends the RTFD data in the file DATA to the helper, which writes it as an RTFD
package at PATH. Prints YES or NO (true or false with --json); exits with 1 on NO.
)";

std::string selfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("welmo");
}

// The helper runs in a directory of its own: it is sent absolute paths.
// The absolute path as the helper takes it, a D-Bus string; nil, with a
// message, for a name that is not UTF-8, which no D-Bus string can carry
// (made into UTF-8, it would name another file).
NSString absolutePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string name = error ? path : absolute.string();
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) {
        std::fprintf(stderr, "welmo: %s: the helper takes only file names in UTF-8\n", displayName(path).c_str());
        return {};
    }
    return NSString::fromUTF8(name);
}

std::unique_ptr<WelmoClient> connectToHelper()
{
    std::string error;
    auto client = WelmoClient::connect({ selfPath(), "serve" }, &error);
    if (!client)
        std::fprintf(stderr, "welmo: cannot reach the helper: %s\n", error.c_str());
    return client;
}

bool writeFile(const std::string& path, const NSData& data)
{
    std::string failure;
    if (!writeWhole(path, data.chars(), false, &failure)) {
        std::fprintf(stderr, "welmo: %s\n", failure.c_str());
        return false;
    }
    return true;
}

// Data as people and scripts can check it: {"Length", "SHA256"}.
NSDictionary dataSummary(const NSData& data)
{
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, data.bytes(), data.length());
    const NSDictionary summary = dictionaryWithObjectsAndKeys({
        { NSNumber::numberWithUnsignedLong(data.length()), u"Length" },
        { NSString::fromUTF8(digest), u"SHA256" },
    });
    g_free(digest);
    return summary;
}

// The data at a key written to a file, or nil when no file is named.
struct DataOut {
    const char16_t* key;
    std::string path;
};

// The reply with every data value written out (then shown as the file's
// path) or summarised; false when a file cannot be written.
bool withDataShown(const id& reply, const std::vector<DataOut>& outs, id* shown)
{
    const NSDictionary* dictionary = reply.as<NSDictionary>();
    if (!dictionary) {
        *shown = reply;
        return true;
    }
    NSMutableDictionary result;
    bool written = true;
    for (const auto& [key, value] : dictionary->entries()) {
        const NSData* data = value.as<NSData>();
        if (!data) {
            result.setObject(value, key);
            continue;
        }
        std::string path;
        for (const DataOut& out : outs) {
            if (key == out.key)
                path = out.path;
        }
        if (path.empty()) {
            result.setObject(dataSummary(*data), key);
        } else {
            written = writeFile(path, *data) && written;
            result.setObject(NSString::fromUTF8(path), key);
        }
    }
    *shown = result.copy();
    return written;
}

bool requestFailed(const WelmoClient& client)
{
    if (client.lastError().empty())
        return false;
    std::fprintf(stderr, "welmo: the request failed: %s\n", client.lastError().c_str());
    return true;
}

} // namespace

bool wantsHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == kEndOfOptions)
            return false;
        if (argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}

int usageError(const char* usage, const std::string& message)
{
    std::fprintf(stderr, "welmo: %s\n\n%s", message.c_str(), usage);
    return 2;
}

int runImageCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--pdf" }, { "--json" }, { "--thumb-out", true }, { "--pdf-out", true } },
                                    kImageUsage, 1, 1, "image needs a PATH");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const bool asJSON = read->has("--json");
    const std::string thumbOut = read->value("--thumb-out"), pdfOut = read->value("--pdf-out");
    const bool withPDF = read->has("--pdf") || read->has("--pdf-out");
    const std::string& path = read->operands.front();

    const NSString absolute = absolutePath(path);
    if (absolute.isNil())
        return 1;
    auto client = connectToHelper();
    if (!client)
        return 1;
    const id reply = withPDF ? client->ImageAndPDFWithContentsOfFile(absolute) : client->ImageWithContentsOfFile(absolute);
    if (requestFailed(*client))
        return 1;
    id shown;
    const bool written = withDataShown(reply, { { u"Thumb", thumbOut }, { u"PDF", pdfOut } }, &shown);
    std::fputs((asJSON ? json(shown) + "\n" : text(shown)).c_str(), stdout);
    if (reply.isNil()) {
        std::fprintf(stderr, "welmo: the helper could not read %s as an image (nil)\n", displayName(path).c_str());
        return 1;
    }
    return written ? 0 : 1;
}

int runPDFCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--out", true } }, kPDFUsage, 1, 1, "pdf needs a PATH");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const std::string out = read->value("--out");
    const std::string& path = read->operands.front();

    const NSString absolute = absolutePath(path);
    if (absolute.isNil())
        return 1;
    auto client = connectToHelper();
    if (!client)
        return 1;
    const NSData pdf = client->PDFImageRepOfFile(absolute);
    if (requestFailed(*client))
        return 1;
    if (pdf.isNil()) {
        std::fprintf(stderr, "welmo: the helper has no PDF data for %s (nil)\n", displayName(path).c_str());
        return 1;
    }
    if (!out.empty())
        return writeFile(out, pdf) ? 0 : 1;
    std::fputs(text(dataSummary(pdf)).c_str(), stdout);
    return 0;
}

int runRichCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--json" }, { "--data-out", true } }, kRichUsage, 1, 1, "rich needs a PATH");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const bool asJSON = read->has("--json");
    const std::string dataOut = read->value("--data-out");
    const std::string& path = read->operands.front();

    const NSString absolute = absolutePath(path);
    if (absolute.isNil())
        return 1;
    auto client = connectToHelper();
    if (!client)
        return 1;
    const id reply = client->RichDataWithContentsOfFile(absolute);
    if (requestFailed(*client))
        return 1;
    std::string dataText;
    if (!dataOut.empty()) {
        if (const NSDictionary* dictionary = reply.as<NSDictionary>()) {
            if (const NSData* data = dictionary->objectForKey(u"Data").as<NSData>()) {
                if (!writeFile(dataOut, *data))
                    return 1;
                dataText = dataOut;
            }
        }
    }
    std::fputs((asJSON ? json(reply, dataText) + "\n" : text(reply, dataText)).c_str(), stdout);
    if (reply.isNil()) {
        std::fprintf(stderr, "welmo: the helper could not read %s (nil)\n", displayName(path).c_str());
        return 1;
    }
    return 0;
}

int runWriteRTFDCommand(const std::vector<std::string>& arguments)
{
    const auto read = readArguments(arguments, { { "--json" } }, kWriteUsage, 2, 2, "write-rtfd needs DATA and PATH");
    if (!read || read->helpAsked)
        return read ? 0 : kUsageErrorStatus;
    const bool asJSON = read->has("--json");
    const std::vector<std::string>& operands = read->operands;
    const NSData data = NSData::dataWithContentsOfFile(operands[0].c_str());
    if (data.isNil()) {
        std::fprintf(stderr, "welmo: cannot read %s\n", displayName(operands[0]).c_str());
        return 1;
    }
    const NSString target = absolutePath(operands[1]);
    if (target.isNil())
        return 1;
    auto client = connectToHelper();
    if (!client)
        return 1;
    const std::optional<bool> written = client->writeRTFDDataToFile(data, target);
    if (!written) {
        std::fprintf(stderr, "welmo: the request failed: %s\n", client->lastError().c_str());
        return 1;
    }
    std::puts(asJSON ? (*written ? "true" : "false") : (*written ? "YES" : "NO"));
    if (!*written) {
        std::fprintf(stderr, "welmo: the helper did not write %s\n", displayName(operands[1]).c_str());
        return 1;
    }
    return 0;
}


} // namespace welmo::cli
