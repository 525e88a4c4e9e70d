// A thumbnailer program of the tests' own, run by the helper through a
// thumbnailer entry the tests install. Its first argument says what it does:
//
//   probe SIZE INPUT OUTPUT PORT SECRET
//       tries what its confinement must refuse (reading SECRET, a TCP
//       connection to 127.0.0.1:PORT, making a file beside OUTPUT or beside
//       SECRET, executing another program from a child of its own) and what
//       it must allow (reading INPUT), then writes OUTPUT:
//       a PNG of one 16 × 16 block per attempt, green where the attempt went
//       as it should, red where it did not.
//   flood SIZE INPUT OUTPUT
//       writes OUTPUT without end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool canRead(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    char byte = 0;
    const bool read = fd >= 0 && ::read(fd, &byte, 1) >= 0;
    if (fd >= 0)
        ::close(fd);
    return read;
}

bool canMake(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// From a child, which the confinement lets it start.
bool canExecute(const char* program)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program, program, nullptr);
        ::_exit(99);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 99);
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

void appendChunk(std::string& png, const char* type, const std::string& data)
{
    const std::uint32_t length = std::uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png += char((length >> shift) & 0xff);
    const std::string body = std::string(type, 4) + data;
    png += body;
    const std::uint32_t crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        png += char((crc >> shift) & 0xff);
}

// An RGB PNG of one 16 × 16 block per result.
std::string blocksPNG(const std::vector<bool>& results)
{
    const std::uint32_t width = std::uint32_t(16 * results.size()), height = 16;
    std::string rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool good = results[x / 16];
            rows += char(good ? 0 : 220);
            rows += char(good ? 200 : 0);
            rows += char(0);
        }
    }
    std::string compressed(compressBound(uLong(rows.size())), '\0');
    uLongf size = uLongf(compressed.size());
    ::compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
               uLong(rows.size()));
    compressed.resize(size);
    std::string header;
    for (const std::uint32_t value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            header += char((value >> shift) & 0xff);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", "");
    return png;
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "probe") == 0) {
        const std::string input = argv[3], output = argv[4], secret = argv[6];
        const std::vector<bool> results {
            canRead(input),
            !canRead(secret),
            !canConnect(std::atoi(argv[5])),
            !canMake(folderOf(output) + "/beside.png"),
            !canMake(folderOf(secret) + "/stolen"),
            !canExecute("/bin/true"),
        };
        const std::string png = blocksPNG(results);
        const int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC);
        return fd >= 0 && writeAll(fd, png.data(), png.size()) && ::close(fd) == 0 ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "flood") == 0) {
        const int fd = ::open(argv[4], O_WRONLY | O_TRUNC);
        const std::string chunk(1 << 20, 'x');
        while (fd >= 0 && writeAll(fd, chunk.data(), chunk.size())) {
        }
        return 1;
    }
    return 2;
}
