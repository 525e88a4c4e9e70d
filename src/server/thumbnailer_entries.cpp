#include "thumbnailer_entries.hpp"

#include "confinement/confinement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace welmo {

namespace {

constexpr std::string_view kEntryGroup = "[Thumbnailer Entry]";
// More is no entry a desktop installs.
constexpr std::size_t kMaximumEntriesPerFolder = 4096;
constexpr std::size_t kMaximumTypesPerEntry = 1024;
constexpr std::size_t kMaximumArguments = 256;

std::string_view trimmed(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// The key file's own escapes of a string value; a backslash before anything
// else is kept as it is.
std::string unescapedValue(std::string_view value)
{
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default:
            text += '\\';
            text += value[i];
        }
    }
    return text;
}

// type "/" subtype, each of the characters RFC 6838 allows in a name.
bool isMIMEType(std::string_view text)
{
    const auto isNameCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
    };
    const std::size_t slash = text.find('/');
    if (text.size() > 255 || slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        return false;
    return std::all_of(text.begin(), text.begin() + std::ptrdiff_t(slash), isNameCharacter)
        && std::all_of(text.begin() + std::ptrdiff_t(slash) + 1, text.end(), isNameCharacter);
}

// The field codes an argument uses, or nullopt for an unknown one.
std::optional<std::string> fieldCodesOf(std::string_view argument)
{
    std::string codes;
    for (std::size_t at = argument.find('%'); at != std::string_view::npos; at = argument.find('%', at + 2)) {
        if (at + 1 == argument.size() || std::string_view("iuos%").find(argument[at + 1]) == std::string_view::npos)
            return std::nullopt;
        codes += argument[at + 1];
    }
    return codes;
}

std::vector<std::string> splitPathList(std::string_view list)
{
    std::vector<std::string> folders;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        // Only absolute folders: a relative one would be wherever the
        // helper happens to be.
        if (end > start && list[start] == '/')
            folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// An absolute path to an executable regular file, as the name is or found
// on the search path; empty when there is none. A relative name with a
// slash is refused: it would depend on the working folder.
std::string findProgram(const std::string& name, const std::vector<std::string>& searchPath)
{
    const auto isProgram = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return {};
    if (name.front() == '/')
        return isProgram(name) ? name : std::string();
    if (name.find('/') != std::string::npos)
        return {};
    for (const std::string& folder : searchPath)
        if (const std::string path = folder + "/" + name; isProgram(path))
            return path;
    return {};
}

// The whole of a regular file of at most limit bytes; nullopt otherwise.
std::optional<std::string> smallFileContents(const std::string& path, std::size_t limit)
{
    const workers::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0
        || std::uint64_t(status.st_size) > limit)
        return std::nullopt;
    std::string text(std::size_t(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    text.resize(done);
    return text;
}

// The entry files' names in a folder, in byte order.
std::vector<std::string> entryNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return names;
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view name = item->d_name;
        if (name.size() > std::string_view(".thumbnailer").size() && name.ends_with(".thumbnailer")
            && name != kOwnThumbnailerEntryName && names.size() < kMaximumEntriesPerFolder)
            names.emplace_back(name);
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

std::string programName(const ThumbnailerEntry& entry)
{
    return std::filesystem::path(entry.program).filename().string();
}

} // namespace

std::optional<std::vector<std::string>> splitExecLine(std::string_view value)
{
    const std::string line = unescapedValue(value);
    std::vector<std::string> arguments;
    std::string argument;
    bool inArgument = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inArgument)
                arguments.push_back(std::exchange(argument, {}));
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size())
                    return std::nullopt;
                if (line[i] == '"')
                    break;
                if (line[i] == '\\' && i + 1 < line.size() && std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos)
                    ++i;
                argument += line[i];
            }
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos)
                return std::nullopt;
            argument.append(line, i + 1, end - i - 1);
            i = end;
        } else if (c == '\\') {
            if (++i == line.size())
                return std::nullopt;
            argument += line[i];
        } else {
            argument += c;
        }
        if (arguments.size() >= kMaximumArguments)
            return std::nullopt;
    }
    if (inArgument)
        arguments.push_back(std::move(argument));
    if (arguments.empty() || arguments.size() > kMaximumArguments)
        return std::nullopt;
    return arguments;
}

std::optional<ThumbnailerEntry> parseThumbnailerEntry(std::string_view text)
{
    std::optional<std::string_view> tryExec, exec, mimeTypes;
    bool inEntry = false;
    while (!text.empty()) {
        const std::size_t newline = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, newline));
        text.remove_prefix(std::min(newline + 1, text.size()));
        if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos)
            continue;
        if (line.front() == '[') {
            inEntry = line == kEntryGroup;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "TryExec")
            tryExec = value;
        else if (key == "Exec")
            exec = value;
        else if (key == "MimeType")
            mimeTypes = value;
    }
    if (!exec || !mimeTypes)
        return std::nullopt;

    ThumbnailerEntry entry;
    std::optional<std::vector<std::string>> command = splitExecLine(*exec);
    if (!command || command->front().find('%') != std::string::npos)
        return std::nullopt;
    std::string codes;
    for (const std::string& argument : *command) {
        const std::optional<std::string> used = fieldCodesOf(argument);
        if (!used)
            return std::nullopt;
        codes += *used;
    }
    if (codes.find('o') == std::string::npos || codes.find_first_of("iu") == std::string::npos)
        return std::nullopt;
    entry.command = std::move(*command);
    if (tryExec)
        entry.tryExec = unescapedValue(*tryExec);

    std::set<std::string, std::less<>> seen;
    for (std::string_view list = *mimeTypes; !list.empty() && entry.mimeTypes.size() < kMaximumTypesPerEntry;) {
        const std::size_t semicolon = std::min(list.find(';'), list.size());
        const std::string_view type = trimmed(list.substr(0, semicolon));
        list.remove_prefix(std::min(semicolon + 1, list.size()));
        if (isMIMEType(type) && seen.emplace(type).second)
            entry.mimeTypes.emplace_back(type);
    }
    if (entry.mimeTypes.empty())
        return std::nullopt;
    return entry;
}

std::optional<std::vector<std::string>> thumbnailerArguments(const std::vector<std::string>& command,
                                                             const ThumbnailerRequest& request)
{
    std::vector<std::string> arguments;
    arguments.reserve(command.size());
    for (const std::string& field : command) {
        std::string argument;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] != '%') {
                argument += field[i];
                continue;
            }
            if (++i == field.size())
                return std::nullopt;
            switch (field[i]) {
            case 'i': argument += request.inputPath; break;
            case 'u': argument += request.inputURI; break;
            case 'o': argument += request.outputPath; break;
            case 's': argument += std::to_string(request.size); break;
            case '%': argument += '%'; break;
            default: return std::nullopt;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

InstalledThumbnailers::InstalledThumbnailers(std::vector<ThumbnailerEntry> entries) : m_entries(std::move(entries))
{
    for (std::size_t index = 0; index < m_entries.size(); ++index)
        for (const std::string& type : m_entries[index].mimeTypes)
            if (m_entryOfType.emplace(type, index).second)
                m_types.push_back(type);
}

const ThumbnailerEntry* InstalledThumbnailers::entryForType(std::string_view mimeType) const
{
    const auto found = m_entryOfType.find(mimeType);
    return found == m_entryOfType.end() ? nullptr : &m_entries[found->second];
}

InstalledThumbnailers findThumbnailerEntries(const std::vector<std::string>& dataFolders,
                                             const std::vector<std::string>& searchPath)
{
    std::vector<ThumbnailerEntry> entries;
    std::set<std::string> folders;
    for (const std::string& dataFolder : dataFolders) {
        const std::string folder = dataFolder + "/thumbnailers";
        if (dataFolder.empty() || dataFolder.front() != '/' || !folders.insert(folder).second)
            continue;
        for (const std::string& name : entryNamesIn(folder)) {
            const std::string file = folder + "/" + name;
            const std::optional<std::string> text = smallFileContents(file, kMaximumThumbnailerEntryBytes);
            std::optional<ThumbnailerEntry> entry = text ? parseThumbnailerEntry(*text) : std::nullopt;
            if (!entry || (!entry->tryExec.empty() && findProgram(entry->tryExec, searchPath).empty()))
                continue;
            entry->program = findProgram(entry->command.front(), searchPath);
            if (entry->program.empty())
                continue;
            entry->file = file;
            entries.push_back(std::move(*entry));
        }
    }
    return InstalledThumbnailers(std::move(entries));
}

InstalledThumbnailers installedThumbnailers()
{
    const char* dataFolders = std::getenv("XDG_DATA_DIRS");
    const char* searchPath = std::getenv("PATH");
    return findThumbnailerEntries(splitPathList(dataFolders && *dataFolders ? dataFolders : "/usr/local/share:/usr/share"),
                                  splitPathList(searchPath && *searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin"));
}

ThumbnailerOutput runThumbnailer(const ThumbnailerEntry& entry, const workers::Descriptor& input,
                                 const std::string& inputPath, const std::string& inputURI, unsigned size,
                                 double seconds)
{
    ThumbnailerOutput output;
    const std::string name = programName(entry);
    const ScratchFolder scratch("welmo-thumbnailer");
    if (scratch.path().empty() || !input || entry.program.empty()) {
        output.reason = "no scratch folder for the thumbnailer " + name;
        return output;
    }
    // Made before the program runs, and read back through this descriptor:
    // the program can write it, never make another beside it or put one in
    // its place.
    output.path = scratch.path() + "/thumbnail.png";
    workers::Descriptor picture(::open(output.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    const std::optional<std::vector<std::string>> arguments
        = thumbnailerArguments(entry.command, { inputPath, inputURI, output.path, size });
    if (!picture || !arguments) {
        output.reason = "the thumbnailer " + name + " cannot be given its output";
        return output;
    }
    ThumbnailerLimits limits;
    limits.processorSeconds = std::uint64_t(std::ceil(seconds)) + 1;
    // The input as it is open here: a file put in its place later is not
    // the one the program may read.
    const ProgramConfinement confinement(thumbnailerPolicy(entry.program, "/proc/self/fd/" + std::to_string(input.get()),
                                                           output.path, limits));
    // Without Landlock nothing would keep the program to its input and its
    // output: the user's files would be open to it.
    if (!confinement.isReady() || confinement.landlockVersion() == 0) {
        output.reason = "the thumbnailer " + name + " cannot be confined"
            + (confinement.isReady() ? " (this kernel has no Landlock)" : "");
        return output;
    }
    const char* dataFolders = std::getenv("XDG_DATA_DIRS");
    const std::vector<std::string> environment {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + scratch.path(),
        "TMPDIR=" + scratch.path(),
        "XDG_CACHE_HOME=" + scratch.path(),
        "XDG_CONFIG_HOME=" + scratch.path(),
        std::string("XDG_DATA_DIRS=") + (dataFolders && *dataFolders ? dataFolders : "/usr/local/share:/usr/share"),
        "GIO_USE_VFS=local",
    };
    const ProgramEnd end = runConfinedProgram(confinement, entry.program, *arguments, environment, {}, scratch.path(), seconds);
    struct stat status {};
    if (end.notStarted)
        output.reason = "the thumbnailer " + name + " cannot be started";
    else if (end.timedOut)
        output.reason = "the thumbnailer " + name + " was stopped at the time-out";
    else if (end.signal == SIGXFSZ)
        output.reason = "the thumbnailer " + name + " was stopped at its file-size limit";
    else if (end.signal != 0)
        output.reason = "the thumbnailer " + name + " ended by signal " + std::to_string(end.signal);
    else if (!end.succeeded())
        output.reason = "the thumbnailer " + name + " failed (exit status " + std::to_string(end.exitStatus) + ")";
    else if (::fstat(picture.get(), &status) != 0 || status.st_size <= 0)
        output.reason = "the thumbnailer " + name + " wrote no picture";
    else if (std::uint64_t(status.st_size) > limits.maxFileBytes)
        output.reason = "the thumbnailer " + name + " wrote too large a picture";
    else
        output.picture = std::move(picture);
    return output;
}

} // namespace welmo
