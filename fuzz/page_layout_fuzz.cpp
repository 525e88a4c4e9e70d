// libFuzzer target: any text storage the rich-text readers make, laid out as
// its first page (see fuzz/CMakeLists.txt). The first byte chooses the
// reader (RTF, RTFD data, Word or OpenDocument, whole or only the start of
// its XML, HTML) and the box; the rest is the document.

#include "welmo/platform/previews/page_layout.hpp"
#include "welmo/platform/richtext/html_reader.hpp"
#include "welmo/platform/richtext/office_documents.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = bytes[0];
    const std::span<const std::uint8_t> input(bytes + 1, size - 1);
    const float box = float(16 + (selector >> 3) * 8); // 16 to 264 pixels
    std::optional<welmo::RichTextDocument> document;
    switch (selector & 3) {
    case 0:
    case 1: {
        welmo::NSDictionary attributes;
        const welmo::NSData data(input.data(), input.size());
        const auto storage = (selector & 3) == 0 ? welmo::NSTextStorage::initWithRTF(data, &attributes)
                                                 : welmo::NSTextStorage::initWithRTFD(data, &attributes);
        if (storage)
            document = welmo::RichTextDocument { storage->attributedText(), attributes };
        break;
    }
    case 2:
        // Bit 2: only the start of the main part, as a preview reads it.
        if (selector & 4) {
            document = welmo::readOfficeOpenXMLStart(input, 2048);
            if (!document)
                document = welmo::readOpenDocumentStart(input, 2048);
        } else {
            document = welmo::readOfficeOpenXML(input);
            if (!document)
                document = welmo::readOpenDocument(input);
        }
        break;
    case 3:
        document = welmo::readHTML(input, welmo::NSString());
        break;
    }
    if (document)
        welmo::drawFirstPage(document->text, welmo::pageGeometryOfDocument(document->documentAttributes), { box, box });
    return 0;
}
