#include "welmo/platform/richtext/rtfd_data.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

namespace {

constexpr std::uint32_t kDirectoryNode = 3;
constexpr std::uint32_t kFileNode = 1;
constexpr std::uint32_t kPaddedFile = 0x80000000;
constexpr std::string_view kSignature = "rtfd";
constexpr std::u16string_view kPreferredName = u"__@PreferredName@__";
constexpr std::u16string_view kUTF8PreferredName = u"__@UTF8PreferredName@__";

// Reads little-endian words from a span, refusing to pass its end.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t remaining() const { return m_bytes.size() - m_offset; }
    std::optional<std::uint32_t> word()
    {
        if (remaining() < 4)
            return std::nullopt;
        const std::uint8_t* p = m_bytes.data() + m_offset;
        m_offset += 4;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count)
    {
        if (remaining() < count)
            return std::nullopt;
        const auto result = m_bytes.subspan(m_offset, count);
        m_offset += count;
        return result;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

// The bytes of a file node that fills `node`; nullopt for a folder node or a
// length past the end.
std::optional<std::span<const std::uint8_t>> fileContents(std::span<const std::uint8_t> node)
{
    ByteReader reader(node);
    const auto kind = reader.word();
    auto length = reader.word();
    if (!kind || *kind != kFileNode || !length)
        return std::nullopt;
    if (*length == kPaddedFile) {
        length = reader.word();
        const auto padding = reader.word();
        if (!length || !padding || !reader.bytes(*padding))
            return std::nullopt;
    }
    return reader.bytes(*length);
}

bool isSpecialName(std::u16string_view name)
{
    return name == u"." || name == u".." || (name.size() >= 6 && name.starts_with(u"__@") && name.ends_with(u"@__"));
}

void appendWord(NSMutableData& out, std::uint32_t value)
{
    const std::uint8_t bytes[4] = { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                    static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) };
    out.appendBytes(bytes, 4);
}

} // namespace

bool looksLikeRTFDData(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 8 && std::equal(kSignature.begin(), kSignature.end(), bytes.begin()) && bytes[4] == 0
        && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0;
}

std::optional<NSFileWrapper> parseRTFDData(std::span<const std::uint8_t> bytes)
{
    if (!looksLikeRTFDData(bytes))
        return std::nullopt;
    ByteReader reader(bytes.subspan(8));
    const auto kind = reader.word();
    const auto count = reader.word();
    // Each entry takes at least a name length and an entry length.
    if (!kind || *kind != kDirectoryNode || !count || *count > reader.remaining() / 8)
        return std::nullopt;
    std::vector<std::span<const std::uint8_t>> names(*count);
    for (auto& name : names) {
        const auto length = reader.word();
        const auto text = length ? reader.bytes(*length) : std::nullopt;
        if (!text)
            return std::nullopt;
        name = *text;
    }
    std::vector<std::uint32_t> lengths(*count);
    for (auto& length : lengths) {
        const auto value = reader.word();
        if (!value)
            return std::nullopt;
        length = *value;
    }
    NSFileWrapper wrapper;
    NSString preferred, utf8Preferred;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto node = reader.bytes(lengths[i]);
        if (!node)
            return std::nullopt;
        const NSString name = NSString::fromUTF8(
            std::string_view(reinterpret_cast<const char*>(names[i].data()), names[i].size()));
        const auto contents = fileContents(*node);
        if (name == kPreferredName || name == kUTF8PreferredName) {
            if (contents)
                (name == kPreferredName ? preferred : utf8Preferred) = NSString::fromUTF8(
                    std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()));
            continue;
        }
        if (isSpecialName(name.view()) || !contents)
            continue; // the "." table, other markers, subfolders
        wrapper.addRegularFileWithContents(NSData(*contents), name);
    }
    wrapper.setPreferredFilename(!utf8Preferred.isNil() ? utf8Preferred : preferred);
    return wrapper;
}

NSData serializeRTFDData(const NSFileWrapper& wrapper)
{
    std::vector<std::pair<std::string, NSData>> entries;
    const NSString& preferred = wrapper.preferredFilename();
    if (!preferred.isNil()) {
        const std::string name = preferred.UTF8String();
        entries.emplace_back("__@PreferredName@__", NSData(name.data(), name.size()));
        entries.emplace_back("__@UTF8PreferredName@__", NSData(name.data(), name.size()));
    }
    for (const NSFileWrapper::Entry& entry : wrapper.fileWrappers())
        entries.emplace_back(entry.name.UTF8String(), entry.contents ? entry.contents : NSData(nullptr, 0));
    NSMutableData out;
    out.appendBytes(kSignature.data(), kSignature.size());
    appendWord(out, 0);
    appendWord(out, kDirectoryNode);
    appendWord(out, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [name, contents] : entries) {
        appendWord(out, static_cast<std::uint32_t>(name.size()));
        out.appendBytes(name.data(), name.size());
    }
    for (const auto& entry : entries)
        appendWord(out, static_cast<std::uint32_t>(8 + entry.second.length()));
    for (const auto& entry : entries) {
        appendWord(out, kFileNode);
        appendWord(out, static_cast<std::uint32_t>(entry.second.length()));
        out.appendBytes(entry.second.bytes(), entry.second.length());
    }
    return out.copy();
}

} // namespace welmo
