// libFuzzer target: zip packages through the Word and OpenDocument readers,
// and what they read through the RTFD writer (see fuzz/CMakeLists.txt).

#include "welmo/platform/richtext/office_documents.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::span<const std::uint8_t> input(bytes, size);
    welmo::officeDocumentKind(input);
    for (auto document : { welmo::readOfficeOpenXML(input), welmo::readOpenDocument(input) }) {
        if (!document)
            continue;
        const welmo::NSTextStorage storage(std::move(document->text));
        storage.RTFDFromRange(welmo::NSMakeRange(0, storage.length()), &document->documentAttributes);
    }
    return 0;
}
