// libFuzzer target: an RTFD package folder made from the bytes, read as a
// package and as a document, and what is read written out and read back.
//
// The bytes are entries separated by the three bytes 00 00 0A; an entry is a
// name line ending in 0A and then the file's contents:
//   "TXT.rtf\n{\rtf1 a}" "\0\0\n" "x.png\n<png bytes>"
// A name ending in '/' makes a subfolder (holding one file of the contents);
// "name@target" makes a symbolic link to target; other names make regular
// files. Names that cannot be made are skipped.

#include "fuzz_support.hpp"

#include "welmo/platform/richtext/rtfd_package.hpp"
#include "welmo/platform/richtext/text_storage.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kSeparator("\0\0\n", 3);
constexpr std::size_t kMaxEntries = 64;
constexpr std::size_t kMaxNameLength = 120;

void makeEntry(const std::string& folder, std::string_view entry)
{
    const std::size_t lineEnd = entry.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd == 0 || lineEnd > kMaxNameLength)
        return;
    std::string name(entry.substr(0, lineEnd));
    const std::string_view contents = entry.substr(lineEnd + 1);
    if (name.find('\0') != std::string::npos)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(contents.data());

    if (name.back() == '/') {
        name.pop_back();
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return;
        const std::string path = folder + "/" + name;
        if (::mkdir(path.c_str(), 0700) == 0)
            welmo::fuzz::writeFile(path + "/TXT.rtf", bytes, contents.size());
        return;
    }
    if (const std::size_t at = name.find('@'); at != std::string::npos) {
        const std::string target = name.substr(at + 1);
        name.resize(at);
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return;
        ::symlink(target.c_str(), (folder + "/" + name).c_str());
        return;
    }
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return;
    welmo::fuzz::writeFile(folder + "/" + name, bytes, contents.size());
}

// The same files, in any order: names read from a folder are sorted by their
// bytes on disk, and a name that is not UTF-8 is written back as another.
bool sameFiles(const welmo::NSFileWrapper& a, const welmo::NSFileWrapper& b)
{
    const auto& left = a.fileWrappers();
    const auto& right = b.fileWrappers();
    if (left.size() != right.size())
        return false;
    for (const auto& entry : left) {
        if (!(b.regularFileContents(entry.name.view()) == entry.contents))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& scratch = welmo::fuzz::scratchFolder();
    const std::string folder = scratch + "/in.rtfd";
    const std::string copy = scratch + "/out.rtfd";
    welmo::fuzz::removeTree(folder);
    welmo::fuzz::removeTree(copy);
    if (::mkdir(folder.c_str(), 0700) != 0)
        __builtin_trap();

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (std::size_t entries = 0; entries < kMaxEntries && !rest.empty(); ++entries) {
        const std::size_t end = rest.find(kSeparator);
        makeEntry(folder, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + kSeparator.size());
    }

    const welmo::NSString folderPath = welmo::NSString::fromUTF8(folder);
    if (const auto package = welmo::readPackage(folderPath)) {
        const welmo::NSString copyPath = welmo::NSString::fromUTF8(copy);
        if (welmo::writePackage(*package, copyPath, size % 2 == 0)) {
            const auto again = welmo::readPackage(copyPath);
            if (!again || !sameFiles(*package, *again))
                __builtin_trap();
        }
    }

    welmo::NSDictionary attributes;
    if (const auto storage = welmo::NSTextStorage::initWithPath(folderPath, &attributes)) {
        const welmo::NSRange whole = welmo::NSMakeRange(0, storage->length());
        storage->RTFDFileWrapperFromRange(whole, &attributes);
        storage->RTFFromRange(whole, &attributes);
    }
    return 0;
}
