#pragma once
// A file package as a value: a folder of regular files, name to bytes, in the
// order they were added, with the name the package prefers.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/string.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace welmo {

class NSFileWrapper {
public:
    struct Entry {
        NSString name;
        NSData contents;
    };

    // An empty folder.
    NSFileWrapper() = default;

    // The package that RTFD data serializes; nullopt when the data is not RTFD
    // or any length runs past the end. See rtfd_data.hpp.
    static std::optional<NSFileWrapper> initWithSerializedRepresentation(const NSData& data);
    // The regular files of a folder (symbolic links and subfolders are left
    // out); nullopt when the path is no readable folder. See rtfd_package.hpp.
    static std::optional<NSFileWrapper> initWithPath(const NSString& path);

    // The RTFD data of the package, in the plain form.
    NSData serializedRepresentation() const;
    // Writes the folder at exactly path and the files inside it; NO when the
    // parent folder is missing, path is something other than a folder, or
    // anything fails. An existing folder is written into: its files of the
    // same names are replaced, others stay. atomically writes each file under
    // a temporary name first and renames it; updateFilenames has no effect on
    // a value. See rtfd_package.hpp.
    bool writeToFile(const NSString& path, bool atomically, bool updateFilenames) const;

    // Whether a name can be a file of the package: not empty, not "." or "..",
    // without '/' or NUL.
    //   u"TXT.rtf" => true;   u"a/b" => false;   u".." => false
    static bool isValidFileName(std::u16string_view name);

    // Adds a file, replacing one of the same name; NO for an invalid name.
    bool addRegularFileWithContents(const NSData& contents, const NSString& name);
    // The bytes of the named file, or nil.
    NSData regularFileContents(std::u16string_view name) const;
    const std::vector<Entry>& fileWrappers() const { return m_entries; }

    // nil when none.
    const NSString& preferredFilename() const { return m_preferredFilename; }
    void setPreferredFilename(const NSString& name) { m_preferredFilename = name; }

private:
    std::vector<Entry> m_entries;
    NSString m_preferredFilename;
};

} // namespace welmo
