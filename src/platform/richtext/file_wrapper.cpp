/*
 * Keeps a flat list of named files in memory and leaves the serialised form and the package on
 * disk to the RTFD functions. Files are found by exact name in a linear search, and adding a name
 * that is already there replaces its contents in place, so the order of entries stays as first
 * added.
 */
#include "welmo/platform/richtext/file_wrapper.hpp"

#include "welmo/platform/richtext/rtfd_data.hpp"
#include "welmo/platform/richtext/rtfd_package.hpp"

#include <algorithm>

namespace welmo {

// A name must work as a single path component: a slash would reach into another folder, and "."
// and ".." mean folders themselves.
bool NSFileWrapper::isValidFileName(std::u16string_view name)
{
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string_view::npos
        && name.find(u'\0') == std::u16string_view::npos;
}

bool NSFileWrapper::addRegularFileWithContents(const NSData& contents, const NSString& name)
{
    if (name.isNil() || !isValidFileName(name.view()))
        return false;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& entry) { return entry.name == name; });
    if (found != m_entries.end())
        found->contents = contents;
    else
        m_entries.push_back({ name, contents });
    return true;
}

NSData NSFileWrapper::regularFileContents(std::u16string_view name) const
{
    for (const Entry& entry : m_entries)
        if (entry.name.view() == name)
            return entry.contents;
    // An unknown name gives default-constructed data.
    return {};
}

std::optional<NSFileWrapper> NSFileWrapper::initWithSerializedRepresentation(const NSData& data)
{
    if (data.isNil())
        return std::nullopt;
    return parseRTFDData(data.span());
}

std::optional<NSFileWrapper> NSFileWrapper::initWithPath(const NSString& path) { return readPackage(path); }

NSData NSFileWrapper::serializedRepresentation() const { return serializeRTFDData(*this); }

bool NSFileWrapper::writeToFile(const NSString& path, bool atomically, bool) const
{
    return writePackage(*this, path, atomically);
}

} // namespace welmo
