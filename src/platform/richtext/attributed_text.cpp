#include "welmo/platform/richtext/attributed_text.hpp"

#include <algorithm>

namespace welmo {

void AttributedText::append(std::u16string_view units, const TextAttributes& attributes)
{
    if (units.empty())
        return;
    if (attributes.attachmentIndex != kNoAttachment) {
        TextAttributes plain = attributes;
        plain.attachmentIndex = kNoAttachment;
        append(units, plain);
        return;
    }
    // An attachment run never equals plain attributes, so text after it starts a run.
    if (m_runs.empty() || !(m_runs.back().attributes == attributes))
        m_runs.push_back({ length(), attributes });
    m_characters.append(units);
}

void AttributedText::appendAttachment(TextAttachment attachment, TextAttributes attributes)
{
    attributes.attachmentIndex = static_cast<std::uint32_t>(m_attachments.size());
    m_attachments.push_back(std::move(attachment));
    m_runs.push_back({ length(), std::move(attributes) });
    m_characters.push_back(kAttachmentCharacter);
}

std::size_t AttributedText::runIndexAtIndex(std::uint32_t index) const
{
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](std::uint32_t value, const TextRun& run) { return value < run.location; });
    return static_cast<std::size_t>(after - m_runs.begin()) - 1;
}

const TextAttributes& AttributedText::attributesAtIndex(std::uint32_t index, NSRange* effectiveRange) const
{
    const std::size_t run = runIndexAtIndex(index);
    if (effectiveRange) {
        const std::uint32_t end = run + 1 < m_runs.size() ? m_runs[run + 1].location : length();
        *effectiveRange = NSMakeRange(m_runs[run].location, end - m_runs[run].location);
    }
    return m_runs[run].attributes;
}

AttributedText AttributedText::subtextInRange(NSRange range) const
{
    AttributedText result;
    const std::uint32_t start = std::min(range.location, length());
    const std::uint32_t end = start + std::min(range.length, length() - start);
    if (start == end)
        return result;
    for (std::size_t run = runIndexAtIndex(start); run < m_runs.size() && m_runs[run].location < end; ++run) {
        const std::uint32_t runStart = std::max(m_runs[run].location, start);
        const std::uint32_t runEnd = std::min(run + 1 < m_runs.size() ? m_runs[run + 1].location : length(), end);
        const TextAttributes& attributes = m_runs[run].attributes;
        if (attributes.attachmentIndex != kNoAttachment && attributes.attachmentIndex < m_attachments.size()
            && m_characters[runStart] == kAttachmentCharacter) {
            result.appendAttachment(m_attachments[attributes.attachmentIndex], attributes);
            result.append(std::u16string_view(m_characters).substr(runStart + 1, runEnd - runStart - 1), attributes);
            continue;
        }
        result.append(std::u16string_view(m_characters).substr(runStart, runEnd - runStart), attributes);
    }
    return result;
}

} // namespace welmo
