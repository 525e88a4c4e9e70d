#include "welmo/platform/richtext/text_storage.hpp"

#include "welmo/platform/foundation/encodings.hpp"
#include "welmo/platform/foundation/file_access.hpp"
#include "welmo/platform/foundation/path_utilities.hpp"
#include "welmo/platform/richtext/attachment_formats.hpp"
#include "welmo/platform/richtext/html_reader.hpp"
#include "welmo/platform/richtext/office_documents.hpp"
#include "welmo/platform/richtext/rtf_reader.hpp"
#include "welmo/platform/richtext/rtf_writer.hpp"
#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/rtfd_package.hpp"

#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

constexpr std::u16string_view kTextFileName = u"TXT.rtf";
constexpr std::u16string_view kAlternateTextFileName = u"TXT.rtfd";

void reportAttributes(NSDictionary* destination, std::u16string_view documentType, const NSDictionary& read,
                      std::optional<NSStringEncoding> encoding = std::nullopt)
{
    if (!destination)
        return;
    NSMutableDictionary attributes;
    attributes.setObject(NSString(documentType), u"DocumentType");
    if (encoding)
        attributes.setObject(NSNumber::numberWithUnsignedLong(*encoding), u"CharacterEncoding");
    for (const NSDictionary::Entry& entry : read.entries())
        attributes.setObject(entry.second, entry.first);
    *destination = attributes.copy();
}

std::optional<NSTextStorage> storageFromPackage(const NSFileWrapper& wrapper, NSDictionary* documentAttributes)
{
    NSData text = wrapper.regularFileContents(kTextFileName);
    if (text.isNil())
        text = wrapper.regularFileContents(kAlternateTextFileName);
    if (text.isNil())
        return std::nullopt;
    auto document = readRTF(text.span());
    if (!document)
        return std::nullopt;
    for (TextAttachment& attachment : document->text.mutableAttachments()) {
        if (!attachment.contents.isNil())
            continue;
        const bool named = !attachment.fileName.isNil() && NSFileWrapper::isValidFileName(attachment.fileName.view())
            && attachment.fileName != kTextFileName;
        attachment.contents = named ? wrapper.regularFileContents(attachment.fileName.view()) : NSData();
        if (attachment.contents.isNil())
            attachment.contents = NSData(std::span<const std::uint8_t>());
    }
    reportAttributes(documentAttributes, u"NSRTFD", document->documentAttributes);
    return NSTextStorage(std::move(document->text));
}

std::optional<NSTextStorage> fromDocument(std::optional<RichTextDocument> document, std::u16string_view documentType,
                                          NSDictionary* documentAttributes)
{
    if (!document)
        return std::nullopt;
    reportAttributes(documentAttributes, documentType, document->documentAttributes);
    return NSTextStorage(std::move(document->text));
}

bool hasSuffix(std::u16string_view text, std::u16string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char16_t c = text[text.size() - suffix.size() + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// One file name per attachment, unique within the package, never TXT.rtf or
// a special entry name.
std::vector<NSString> attachmentFileNames(const AttributedText& text)
{
    std::set<std::u16string> taken = { std::u16string(kTextFileName), std::u16string(kAlternateTextFileName) };
    std::vector<NSString> names;
    for (const TextAttachment& attachment : text.attachments()) {
        std::u16string name = attachment.fileName.isNil() ? std::u16string() : attachment.fileName.u16string();
        if (!NSFileWrapper::isValidFileName(name) || name.starts_with(u"__@"))
            name.clear();
        if (name.empty()) {
            const auto extension = fileExtensionOfFormat(
                attachment.contents ? sniffAttachmentFormat(attachment.contents.span()) : AttachmentFormat::Unknown);
            name = u"Attachment";
            if (!extension.empty())
                name += u"." + std::u16string(extension);
        }
        if (taken.contains(name)) {
            const NSString whole(name);
            const NSString extension = pathExtension(whole);
            const std::u16string stem = stringByDeletingPathExtension(whole).u16string();
            for (int n = 1;; ++n) {
                std::u16string candidate = stem + u" " + NSString::fromUTF8(std::to_string(n)).u16string();
                if (!extension.isEmpty())
                    candidate += u"." + extension.u16string();
                if (!taken.contains(candidate)) {
                    name = std::move(candidate);
                    break;
                }
            }
        }
        taken.insert(name);
        names.emplace_back(std::move(name));
    }
    return names;
}

bool rangeFits(NSRange range, std::uint32_t length)
{
    return range.location <= length && range.length <= length - range.location;
}

} // namespace

NSTextStorage::NSTextStorage(const NSString& string)
{
    if (!string.isNil())
        m_text.append(string.view(), TextAttributes());
}

std::optional<NSTextStorage> NSTextStorage::initWithRTF(const NSData& data, NSDictionary* documentAttributes)
{
    if (data.isNil())
        return std::nullopt;
    auto document = readRTF(data.span());
    if (!document)
        return std::nullopt;
    // Package references have no package here: their files stay empty.
    for (TextAttachment& attachment : document->text.mutableAttachments())
        if (attachment.contents.isNil())
            attachment.contents = NSData(std::span<const std::uint8_t>());
    reportAttributes(documentAttributes, u"NSRTF", document->documentAttributes);
    return NSTextStorage(std::move(document->text));
}

std::optional<NSTextStorage> NSTextStorage::initWithRTFD(const NSData& data, NSDictionary* documentAttributes)
{
    const auto wrapper = NSFileWrapper::initWithSerializedRepresentation(data);
    if (!wrapper)
        return std::nullopt;
    return storageFromPackage(*wrapper, documentAttributes);
}

std::optional<NSTextStorage> NSTextStorage::initWithRTFDFileWrapper(const NSFileWrapper& wrapper,
                                                                    NSDictionary* documentAttributes)
{
    return storageFromPackage(wrapper, documentAttributes);
}

std::optional<NSTextStorage> NSTextStorage::initWithPath(const NSString& path, NSDictionary* documentAttributes)
{
    if (path.isNil() || path.isEmpty())
        return std::nullopt;
    const std::string systemPath = fileSystemRepresentation(path);
    if (systemPath.find('\0') != std::string::npos)
        return std::nullopt;
    const int fd = openForReading(systemPath.c_str());
    struct stat info {};
    const bool known = fd >= 0 && ::fstat(fd, &info) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!known)
        return std::nullopt;
    if (S_ISDIR(info.st_mode)) {
        const auto wrapper = readPackage(path);
        if (!wrapper)
            return std::nullopt;
        const bool isPackage = hasSuffix(path.view(), u".rtfd") || hasSuffix(path.view(), u".rtfd/")
            || !wrapper->regularFileContents(kTextFileName).isNil()
            || !wrapper->regularFileContents(kAlternateTextFileName).isNil();
        if (!isPackage)
            return std::nullopt;
        return storageFromPackage(*wrapper, documentAttributes);
    }
    const NSData data = NSData::dataWithContentsOfFile(path);
    if (data.isNil())
        return std::nullopt;
    if (looksLikeRTF(data.span()))
        return initWithRTF(data, documentAttributes);
    if (looksLikeRTFDData(data.span()))
        return initWithRTFD(data, documentAttributes);
    switch (officeDocumentKind(data.span())) {
    case OfficeDocumentKind::OfficeOpenXML:
        return fromDocument(readOfficeOpenXML(data.span()), u"NSOfficeOpenXML", documentAttributes);
    case OfficeDocumentKind::OpenDocument:
        return fromDocument(readOpenDocument(data.span()), u"NSOpenDocument", documentAttributes);
    case OfficeDocumentKind::None:
        break;
    }
    if (looksLikeHTML(data.span()) || hasSuffix(path.view(), u".html") || hasSuffix(path.view(), u".htm")
        || hasSuffix(path.view(), u".xhtml"))
        return fromDocument(readHTML(data.span(), stringByDeletingLastPathComponent(path)), u"NSHTML",
                            documentAttributes);
    NSStringEncoding encoding = 0;
    const NSString text = stringWithDataDetectingEncoding(data.span(), &encoding);
    if (text.isNil())
        return std::nullopt;
    reportAttributes(documentAttributes, u"NSPlainText", NSDictionary(), encoding);
    return NSTextStorage(text);
}

NSData NSTextStorage::RTFFromRange(NSRange range, const NSDictionary* documentAttributes) const
{
    if (!rangeFits(range, length()))
        return {};
    return writeRTF(m_text.subtextInRange(range), documentAttributes);
}

NSFileWrapper NSTextStorage::RTFDFileWrapperFromRange(NSRange range, const NSDictionary* documentAttributes) const
{
    NSFileWrapper wrapper;
    if (!rangeFits(range, length()))
        return wrapper;
    const AttributedText text = m_text.subtextInRange(range);
    const std::vector<NSString> names = attachmentFileNames(text);
    // Without attachments the names are empty, and the writer would read that
    // as "write pictures": there are none to write either way.
    wrapper.addRegularFileWithContents(writeRTF(text, documentAttributes, names), NSString(kTextFileName));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const NSData& contents = text.attachments()[i].contents;
        wrapper.addRegularFileWithContents(contents ? contents : NSData(std::span<const std::uint8_t>()), names[i]);
    }
    return wrapper;
}

NSData NSTextStorage::RTFDFromRange(NSRange range, const NSDictionary* documentAttributes) const
{
    if (!rangeFits(range, length()))
        return {};
    return RTFDFileWrapperFromRange(range, documentAttributes).serializedRepresentation();
}

} // namespace welmo
