// libFuzzer target: thumbnailer entry files as a desktop installs them (any
// bytes), their Exec lines split and their field codes replaced (see
// fuzz/CMakeLists.txt).

#include "thumbnailer_entries.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (const std::optional<welmo::ThumbnailerEntry> entry = welmo::parseThumbnailerEntry(text)) {
        if (entry->command.empty() || entry->mimeTypes.empty())
            __builtin_trap();
        welmo::thumbnailerArguments(entry->command, { "/tmp/a b.mp4", "file:///tmp/a%20b.mp4", "/tmp/s/out.png", 256 });
    }
    welmo::splitExecLine(text);
    return 0;
}
