/*
 * Keeps UTF-16 text beside a list of runs, each storing where it starts and an index into a table
 * of distinct attribute sets. Appended text joins the last run when the attributes are equal and
 * starts a new run otherwise. An attachment takes one placeholder character, and its run's
 * attributes carry the index of its data. New runs start at the current end of the text, so they
 * stay sorted by location and lookups can use a binary search.
 */
#include "welmo/platform/richtext/attributed_text.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace welmo {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) { return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2)); }

// Bit 24 marks a colour as present, so black (0x1000000) hashes apart from no colour (0).
std::size_t colorHash(const std::optional<RGBColor>& color)
{
    return color ? (std::size_t(1) << 24 | color->red << 16 | color->green << 8 | color->blue) : 0;
}

std::size_t hashOf(const TextAttributes& a)
{
    std::size_t seed = a.fontFamily.isNil() ? 0 : a.fontFamily.hash();
    seed = combine(seed, std::bit_cast<std::uint32_t>(a.fontSizeInPoints));
    seed = combine(seed, std::size_t(a.bold) | std::size_t(a.italic) << 1 | std::size_t(a.underline) << 2
                             | std::size_t(a.strikethrough) << 3 | std::size_t(a.alignment) << 4);
    seed = combine(seed, colorHash(a.foregroundColor));
    seed = combine(seed, colorHash(a.backgroundColor));
    for (float value : { a.leftIndentInPoints, a.rightIndentInPoints, a.firstLineIndentInPoints,
                         a.spaceBeforeInPoints, a.spaceAfterInPoints })
        seed = combine(seed, std::bit_cast<std::uint32_t>(value));
    return combine(seed, a.attachmentIndex);
}

} // namespace

// The hash only narrows the search and the full comparison decides, so two different sets with the
// same hash each get an entry of their own.
std::uint32_t AttributedText::internAttributes(const TextAttributes& attributes)
{
    const std::size_t hash = hashOf(attributes);
    const auto [first, last] = m_attributesByHash.equal_range(hash);
    for (auto entry = first; entry != last; ++entry)
        if (m_attributes[entry->second] == attributes)
            return entry->second;
    const auto index = static_cast<std::uint32_t>(m_attributes.size());
    m_attributes.push_back(attributes);
    m_attributesByHash.emplace(hash, index);
    return index;
}

void AttributedText::append(std::u16string_view units, const TextAttributes& attributes)
{
    if (units.empty())
        return;
    // Attributes copied from an attachment run may arrive with plain text. The index is cleared so
    // that the text does not refer to the attachment, and the recursion ends after one step
    // because the copy has none.
    if (attributes.attachmentIndex != kNoAttachment) {
        TextAttributes plain = attributes;
        plain.attachmentIndex = kNoAttachment;
        append(units, plain);
        return;
    }
    // An attachment run never equals plain attributes, so text after it starts a run.
    if (m_runs.empty() || !(m_attributes[m_runs.back().attributesIndex] == attributes))
        m_runs.push_back({ length(), internAttributes(attributes) });
    m_characters.append(units);
}

void AttributedText::appendAttachment(TextAttachment attachment, TextAttributes attributes)
{
    // Taken before the push, so it is the position the attachment is about to get.
    attributes.attachmentIndex = static_cast<std::uint32_t>(m_attachments.size());
    m_attachments.push_back(std::move(attachment));
    m_runs.push_back({ length(), internAttributes(attributes) });
    m_characters.push_back(kAttachmentCharacter);
}

// Finds the first run that starts after index and steps back one: with runs at 0, 5 and 9, index 5
// gives run 1. It needs at least one run, since with none the subtraction wraps.
std::size_t AttributedText::runIndexAtIndex(std::uint32_t index) const
{
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](std::uint32_t value, const TextRun& run) { return value < run.location; });
    return static_cast<std::size_t>(after - m_runs.begin()) - 1;
}

const TextAttributes& AttributedText::attributesAtIndex(std::uint32_t index, NSRange* effectiveRange) const
{
    const std::size_t run = runIndexAtIndex(index);
    if (effectiveRange)
        *effectiveRange = NSMakeRange(m_runs[run].location, endOfRun(run) - m_runs[run].location);
    return m_attributes[m_runs[run].attributesIndex];
}

AttributedText AttributedText::subtextInRange(NSRange range) const
{
    AttributedText result;
    const std::uint32_t start = std::min(range.location, length());
    // Limiting the length to what is left avoids overflow in location + length: with 10 units,
    // location 8 and length 100 give 8 to 10.
    const std::uint32_t end = start + std::min(range.length, length() - start);
    if (start == end)
        return result;
    const std::u16string_view characters = m_characters;
    for (std::size_t run = runIndexAtIndex(start); run < m_runs.size() && m_runs[run].location < end; ++run) {
        const std::uint32_t runStart = std::max(m_runs[run].location, start);
        const std::uint32_t runEnd = std::min(endOfRun(run), end);
        const TextAttributes& attributes = m_attributes[m_runs[run].attributesIndex];
        // An attachment index counts in this text's own table, so the attachment is added anew and
        // gets an index in the result's table.
        if (attributes.attachmentIndex < m_attachments.size() && characters[runStart] == kAttachmentCharacter) {
            result.appendAttachment(m_attachments[attributes.attachmentIndex], attributes);
            result.append(characters.substr(runStart + 1, runEnd - runStart - 1), attributes);
            continue;
        }
        result.append(characters.substr(runStart, runEnd - runStart), attributes);
    }
    return result;
}

} // namespace welmo
