// libFuzzer target: HTML bytes through the reader, with a folder that holds a
// picture for relative image sources (see fuzz/CMakeLists.txt).

#include "fuzz_support.hpp"

#include "welmo/platform/richtext/html_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A PNG of 1 × 1 pixels, as picture.png in the scratch folder.
constexpr std::uint8_t kPicture[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
    0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f,
    0x0f, 0x00, 0x02, 0x87, 0x01, 0x80, 0xeb, 0x47, 0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

const welmo::NSString& folder()
{
    static const welmo::NSString path = [] {
        const std::string scratch = welmo::fuzz::scratchFolder();
        welmo::fuzz::writeFile(scratch + "/picture.png", kPicture, sizeof kPicture);
        return welmo::NSString::fromUTF8(scratch);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> input(bytes, size);
    welmo::looksLikeHTML(input);
    const auto document = welmo::readHTML(input, folder());
    if (!document)
        return 0;
    // Paragraph ends only ever stand between paragraphs, and every attachment
    // character carries an attachment.
    const std::u16string_view text = document->text.characters();
    if (!text.empty() && (text.front() == u'\n' || text.back() == u'\n'))
        __builtin_trap();
    std::size_t attachments = 0;
    for (std::uint32_t i = 0; i < text.size(); ++i)
        if (document->text.attributesAtIndex(i).attachmentIndex != welmo::kNoAttachment)
            ++attachments;
    if (attachments != document->text.attachments().size())
        __builtin_trap();
    return 0;
}
