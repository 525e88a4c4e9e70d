/*
 * Owns one uniquely named folder for as long as the object lives. The constructor makes it, the
 * write helpers fill it and hand out paths into it, and the destructor deletes the whole tree, so
 * those paths are good only while the object exists.
 */
#pragma once
// A fresh temporary folder for a test, removed with everything in it.

#include "welmo/platform/foundation/string.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace welmo::testing {

class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "welmo-test-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so pattern holds the real name only after
        // success; otherwise m_path stays empty.
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        // The error_code overload reports trouble without a filesystem_error being thrown out of
        // the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    NSString pathString() const { return NSString::fromUTF8(m_path.string()); }

    // Writes a file of these bytes and answers its path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const
    {
        const auto file = m_path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    NSString file(const std::string& name, std::string_view bytes) const
    {
        return NSString::fromUTF8(write(name, bytes).string());
    }

private:
    std::filesystem::path m_path;
};

} // namespace welmo::testing
