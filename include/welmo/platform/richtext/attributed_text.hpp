#pragma once
// The attribute model of rich text: UTF-16 characters, runs of character and
// paragraph attributes, and attachments (U+FFFC carrying a file's name and
// bytes).

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace welmo {

// The attachment character.
inline constexpr char16_t kAttachmentCharacter = 0xFFFC;
inline constexpr std::uint32_t kNoAttachment = 0xFFFFFFFF;

enum class TextAlignment : std::uint8_t { Natural, Left, Center, Right, Justified };

struct RGBColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(RGBColor, RGBColor) = default;
};

// The attributes of one character; the paragraph attributes are those of the
// paragraph's first character when written.
struct TextAttributes {
    NSString fontFamily; // nil: the default font (Helvetica)
    float fontSizeInPoints = 12;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    std::optional<RGBColor> foregroundColor; // none: automatic (black)
    std::optional<RGBColor> backgroundColor; // none: no background
    TextAlignment alignment = TextAlignment::Natural;
    float leftIndentInPoints = 0;
    float rightIndentInPoints = 0;
    float firstLineIndentInPoints = 0; // relative to the left indent
    float spaceBeforeInPoints = 0;
    float spaceAfterInPoints = 0;
    // The index of the attachment this character carries, or kNoAttachment.
    std::uint32_t attachmentIndex = kNoAttachment;

    bool sameParagraphAttributes(const TextAttributes& other) const
    {
        return alignment == other.alignment && leftIndentInPoints == other.leftIndentInPoints
            && rightIndentInPoints == other.rightIndentInPoints
            && firstLineIndentInPoints == other.firstLineIndentInPoints
            && spaceBeforeInPoints == other.spaceBeforeInPoints && spaceAfterInPoints == other.spaceAfterInPoints;
    }
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// A file carried by an attachment character. contents is nil when the file is
// unknown (a package reference whose file is missing).
struct TextAttachment {
    NSString fileName;
    NSData contents;
    NSSize sizeInPoints; // zero when unknown
};

// A run starts at location and lasts until the next run's location (or the
// end); its attributes are an entry of the text's table of distinct attributes.
struct TextRun {
    std::uint32_t location = 0;
    std::uint32_t attributesIndex = 0;
};

// Characters with runs of attributes; neighbouring runs always differ.
//   append(u"ab", plain); append(u"c", plain) => one run of 3 characters
//   append(u"ab", plain); append(u"c", bold)  => runs at 0 and 2
class AttributedText {
public:
    std::uint32_t length() const { return static_cast<std::uint32_t>(m_characters.size()); }
    std::u16string_view characters() const { return m_characters; }
    const std::vector<TextRun>& runs() const { return m_runs; }
    const TextAttributes& attributesOfRun(const TextRun& run) const { return m_attributes[run.attributesIndex]; }
    // The end of run number `run`.
    std::uint32_t endOfRun(std::size_t run) const { return run + 1 < m_runs.size() ? m_runs[run + 1].location : length(); }
    const std::vector<TextAttachment>& attachments() const { return m_attachments; }
    std::vector<TextAttachment>& mutableAttachments() { return m_attachments; }

    // Appends the units with the attributes (their attachment index is dropped).
    void append(std::u16string_view units, const TextAttributes& attributes);
    // Appends U+FFFC carrying the attachment.
    void appendAttachment(TextAttachment attachment, TextAttributes attributes);

    // The attributes at index (below length()), and the range of their run.
    const TextAttributes& attributesAtIndex(std::uint32_t index, NSRange* effectiveRange = nullptr) const;
    // The index of the run holding index (below length()).
    std::size_t runIndexAtIndex(std::uint32_t index) const;

    // The characters of range with their attributes and attachments; the
    // range is clipped to the text.
    //   u"abc", {1, 5} => u"bc"
    AttributedText subtextInRange(NSRange range) const;

private:
    std::uint32_t internAttributes(const TextAttributes& attributes);

    std::u16string m_characters;
    std::vector<TextRun> m_runs;
    // Distinct attributes, so that a run costs 8 bytes whatever its attributes.
    std::vector<TextAttributes> m_attributes;
    std::unordered_multimap<std::size_t, std::uint32_t> m_attributesByHash;
    std::vector<TextAttachment> m_attachments;
};

// A document read from a file: its text and the document attributes the file
// states, without "DocumentType" (the text storage names the type). Times are
// strings "YYYY-MM-DDTHH:MM:SS".
struct RichTextDocument {
    AttributedText text;
    NSDictionary documentAttributes;
};

} // namespace welmo
