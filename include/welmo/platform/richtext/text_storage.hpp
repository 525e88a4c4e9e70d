#pragma once
// NSTextStorage: attributed text read from plain text, RTF, RTFD data or an
// RTFD package, and written as RTF, RTFD data or an RTFD package.
//
// Document attributes, when asked for, always hold "DocumentType" ("NSRTF",
// "NSRTFD" or "NSPlainText"); plain text adds "CharacterEncoding" (an NSNumber
// of the NSStringEncoding); RTF adds what its document controls and \info
// group state (see rtf_reader.hpp): sizes and margins in points, times as
// strings "YYYY-MM-DDTHH:MM:SS".

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"
#include "welmo/platform/richtext/file_wrapper.hpp"

#include <cstdint>
#include <optional>

namespace welmo {

class NSTextStorage {
public:
    // Empty text.
    NSTextStorage() = default;
    explicit NSTextStorage(AttributedText text) : m_text(std::move(text)) {}
    // Plain text with the default attributes.
    //   u"a\nb" => length 3, no attachments
    explicit NSTextStorage(const NSString& string);

    // The document at path, whatever its format: a folder ending in ".rtfd" or
    // holding TXT.rtf (or TXT.rtfd) is an RTFD package; a file starting with
    // "{\rtf" is RTF; a file starting with the RTFD data signature is RTFD
    // data; a zip package holding a Word or an OpenDocument text is read as
    // one (office_documents.hpp; nullopt when it is damaged); a file that
    // starts as HTML or whose name ends in ".html", ".htm" or ".xhtml" is
    // HTML, its images read from the file's folder (html_reader.hpp);
    // anything else readable is plain text (a byte-order mark, else UTF-8,
    // else Windows-1252; line ends kept). nullopt when nothing is there, for
    // a folder that is no package, or when the file cannot be read. The
    // document attributes are those the file states, with its DocumentType:
    // NSRTF, NSRTFD, NSOfficeOpenXML, NSOpenDocument, NSHTML or NSPlainText
    // (which adds its CharacterEncoding).
    //   "a.txt" holding "hi"       => u"hi", DocumentType NSPlainText
    //   "a.rtf" holding "{\rtf1 x}" => u"x", DocumentType NSRTF
    //   "a.docx" from a word processor => its text, DocumentType NSOfficeOpenXML
    //   an empty file              => u"" (length 0)
    static std::optional<NSTextStorage> initWithPath(const NSString& path, NSDictionary* documentAttributes);
    // The text of RTFD data: TXT.rtf of the serialized package, with the
    // attachment files it names. nullopt when the data is no RTFD or holds no
    // readable TXT.rtf.
    static std::optional<NSTextStorage> initWithRTFD(const NSData& data, NSDictionary* documentAttributes);
    // The text of RTF data; nullopt when it is not RTF.
    static std::optional<NSTextStorage> initWithRTF(const NSData& data, NSDictionary* documentAttributes);
    // The text of a package already in memory.
    static std::optional<NSTextStorage> initWithRTFDFileWrapper(const NSFileWrapper& wrapper,
                                                                NSDictionary* documentAttributes);

    std::uint32_t length() const { return m_text.length(); }
    NSString string() const { return NSString(m_text.characters()); }
    bool containsAttachments() const { return !m_text.attachments().empty(); }
    const AttributedText& attributedText() const { return m_text; }

    // RTF for range (nil when it reaches past the end). Picture attachments
    // (PNG, JPEG, EMF, WMF, BMP, PICT) are written as \pict groups, others
    // are dropped (see rtf_writer.hpp).
    NSData RTFFromRange(NSRange range, const NSDictionary* documentAttributes) const;
    // RTFD data for range (nil when it reaches past the end): TXT.rtf and one
    // file per attachment.
    NSData RTFDFromRange(NSRange range, const NSDictionary* documentAttributes) const;
    // The RTFD package for range: TXT.rtf and one file per attachment, named
    // after the attachment's file name (made unique, "Attachment.png" style
    // when it has none or an invalid one). An empty folder when range reaches
    // past the end.
    NSFileWrapper RTFDFileWrapperFromRange(NSRange range, const NSDictionary* documentAttributes) const;

private:
    AttributedText m_text;
};

} // namespace welmo
