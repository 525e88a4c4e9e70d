#include "described_format_fixtures.hpp"

#include <bit>
#include <cstring>
#include <sstream>

namespace welmo::testing {

namespace {

void putBig(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}
void putLittle(Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

// PackBits of one run of bytes: repeats of 3 or more as runs, the rest literal.
Bytes packBits(const std::uint8_t* in, std::size_t length)
{
    Bytes out;
    std::size_t i = 0;
    while (i < length) {
        std::size_t run = 1;
        while (i + run < length && run < 128 && in[i + run] == in[i])
            ++run;
        if (run >= 3) {
            out.push_back(std::uint8_t(1 - int(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        std::size_t literal = 0;
        while (i + literal < length && literal < 128) {
            if (i + literal + 2 < length && in[i + literal] == in[i + literal + 1] && in[i + literal] == in[i + literal + 2])
                break;
            ++literal;
        }
        out.push_back(std::uint8_t(literal - 1));
        out.insert(out.end(), in + i, in + i + literal);
        i += literal;
    }
    return out;
}

void resource(Bytes& out, int id, const Bytes& data)
{
    out.insert(out.end(), { '8', 'B', 'I', 'M' });
    putBig(out, std::uint64_t(id), 2);
    putBig(out, 0, 2); // an empty name, padded
    putBig(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
}

} // namespace

unsigned psdPaletteColour(unsigned index, int sample)
{
    return sample == 0 ? index : sample == 1 ? 255 - index : (index * 7) & 255;
}

Bytes makePSD(const PSDOptions& o)
{
    const int colours = o.mode == 3 || o.mode == 9 ? 3 : o.mode == 4 ? 4 : 1;
    const int channels = o.channels ? o.channels : colours + (o.transparency ? 1 : 0);
    Bytes out { '8', 'B', 'P', 'S' };
    putBig(out, o.big ? 2 : 1, 2);
    out.resize(out.size() + 6, 0);
    putBig(out, std::uint64_t(channels), 2);
    putBig(out, std::uint64_t(o.height), 4);
    putBig(out, std::uint64_t(o.width), 4);
    putBig(out, std::uint64_t(o.depth), 2);
    putBig(out, std::uint64_t(o.mode), 2);
    // Colour mode data: the palette of indexed files, an opaque block for duotone.
    if (o.mode == 2) {
        putBig(out, 768, 4);
        for (int s = 0; s < 3; ++s)
            for (unsigned i = 0; i < 256; ++i)
                out.push_back(std::uint8_t(psdPaletteColour(i, s)));
    } else if (o.mode == 8) {
        putBig(out, 8, 4);
        out.insert(out.end(), { 0, 1, 0, 2, 0, 3, 0, 4 });
    } else {
        putBig(out, 0, 4);
    }
    Bytes resources;
    if (o.dpi > 0) {
        Bytes r;
        const auto fixed = std::uint32_t(o.dpi * 65536 + 0.5);
        putBig(r, fixed, 4), putBig(r, 1, 2), putBig(r, 1, 2), putBig(r, fixed, 4), putBig(r, 1, 2), putBig(r, 1, 2);
        resource(resources, 1005, r);
    }
    if (!o.iccProfile.empty())
        resource(resources, 1039, o.iccProfile);
    if (o.transparentIndex >= 0) {
        Bytes r;
        putBig(r, std::uint64_t(o.transparentIndex), 2);
        resource(resources, 1047, r);
    }
    if (o.noComposite) {
        Bytes r { 0, 0, 0, 1, 0 };
        resource(resources, 1057, r);
    }
    putBig(out, resources.size(), 4);
    out.insert(out.end(), resources.begin(), resources.end());
    // Layers and masks: with transparency, a layer info whose count is -1
    // and whose one layer is empty, without channels.
    const int lengthBytes = o.big ? 8 : 4;
    if (o.transparency) {
        Bytes info;
        putBig(info, 0xFFFF, 2);
        info.resize(info.size() + 16, 0); // an empty rectangle
        putBig(info, 0, 2);               // no channels
        info.insert(info.end(), { '8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0 });
        putBig(info, 12, 4); // extra data: no mask, no blending ranges, an empty name padded to 4
        putBig(info, 0, 4), putBig(info, 0, 4), putBig(info, 0, 4);
        if (info.size() % 2)
            info.push_back(0);
        Bytes section;
        putBig(section, info.size(), lengthBytes);
        section.insert(section.end(), info.begin(), info.end());
        putBig(section, 0, 4); // no global mask
        putBig(out, section.size(), lengthBytes);
        out.insert(out.end(), section.begin(), section.end());
    } else {
        putBig(out, 0, lengthBytes);
    }
    // Image data: channel by channel, row by row.
    const std::size_t rowBytes = o.depth == 1 ? (std::size_t(o.width) + 7) / 8 : std::size_t(o.width) * std::size_t(o.depth / 8);
    std::vector<Bytes> rows;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < o.height; ++y) {
            Bytes row(rowBytes, 0);
            for (int x = 0; x < o.width; ++x) {
                const unsigned v = o.samples(x, y, c);
                if (o.depth == 1) {
                    if (v)
                        row[std::size_t(x) / 8] |= std::uint8_t(0x80 >> (x % 8));
                } else if (o.depth == 8) {
                    row[std::size_t(x)] = std::uint8_t(v);
                } else if (o.depth == 16) {
                    row[std::size_t(x) * 2] = std::uint8_t(v >> 8), row[std::size_t(x) * 2 + 1] = std::uint8_t(v);
                } else {
                    const std::uint32_t f = std::bit_cast<std::uint32_t>(float(v) / 65535.0f);
                    for (int k = 0; k < 4; ++k)
                        row[std::size_t(x) * 4 + std::size_t(k)] = std::uint8_t(f >> (24 - 8 * k));
                }
            }
            rows.push_back(o.packBits ? packBits(row.data(), row.size()) : row);
        }
    putBig(out, o.packBits ? 1 : 0, 2);
    if (o.packBits)
        for (const Bytes& row : rows)
            putBig(out, row.size(), o.big ? 4 : 2);
    for (const Bytes& row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

unsigned tgaMapColour(unsigned index, int sample)
{
    switch (sample) {
    case 0:
        return 255 - index;
    case 1:
        return index;
    case 2:
        return (index * 3) & 255;
    default:
        return 255 - index / 2;
    }
}

namespace {

// One TGA pixel of 8-bit samples (red, green, blue, alpha; grey, alpha).
void putTGAPixel(Bytes& out, int bits, bool grey, const unsigned* s)
{
    if (grey) {
        out.push_back(std::uint8_t(s[0]));
        if (bits == 16)
            out.push_back(std::uint8_t(s[1]));
    } else if (bits == 15 || bits == 16) {
        const unsigned v = (s[0] >> 3) << 10 | (s[1] >> 3) << 5 | (s[2] >> 3) | (bits == 16 && s[3] >= 128 ? 0x8000u : 0u);
        putLittle(out, v, 2);
    } else {
        out.insert(out.end(), { std::uint8_t(s[2]), std::uint8_t(s[1]), std::uint8_t(s[0]) });
        if (bits == 32)
            out.push_back(std::uint8_t(s[3]));
    }
}

} // namespace

Bytes makeTGA(const TGAOptions& o)
{
    const bool mapped = o.type == 1;
    const int attributeBits = o.attributeBits >= 0 ? o.attributeBits
        : (mapped ? o.mapEntryBits : o.depth) == 32 ? 8
        : (mapped ? o.mapEntryBits : o.depth) == 16 || (o.type == 3 && o.depth == 16) ? (o.type == 3 ? 8 : 1)
                                                                                     : 0;
    Bytes out;
    out.push_back(std::uint8_t(o.id.size()));
    out.push_back(mapped ? 1 : 0);
    out.push_back(std::uint8_t(o.type | (o.runLength ? 8 : 0)));
    putLittle(out, 0, 2);
    putLittle(out, mapped ? 256 : 0, 2);
    out.push_back(std::uint8_t(mapped ? o.mapEntryBits : 0));
    putLittle(out, 0, 2), putLittle(out, 0, 2);
    putLittle(out, std::uint32_t(o.width), 2), putLittle(out, std::uint32_t(o.height), 2);
    out.push_back(std::uint8_t(o.depth));
    out.push_back(std::uint8_t(attributeBits | (o.rightToLeft ? 16 : 0) | (o.topDown ? 32 : 0)));
    out.insert(out.end(), o.id.begin(), o.id.end());
    if (mapped)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned s[4] = { tgaMapColour(i, 0), tgaMapColour(i, 1), tgaMapColour(i, 2), tgaMapColour(i, 3) };
            putTGAPixel(out, o.mapEntryBits, false, s);
        }
    // Pixels in the file's order, each row packed alone.
    const int pixelBytes = (o.depth + 7) / 8;
    for (int fileRow = 0; fileRow < o.height; ++fileRow) {
        const int y = o.topDown ? fileRow : o.height - 1 - fileRow;
        Bytes row;
        for (int fileColumn = 0; fileColumn < o.width; ++fileColumn) {
            const int x = o.rightToLeft ? o.width - 1 - fileColumn : fileColumn;
            if (mapped) {
                putLittle(row, o.samples(x, y, 0), pixelBytes);
            } else {
                const unsigned s[4] = { o.samples(x, y, 0), o.samples(x, y, 1), o.samples(x, y, 2), o.samples(x, y, 3) };
                putTGAPixel(row, o.depth, o.type == 3, s);
            }
        }
        if (!o.runLength) {
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        // Runs of equal pixels, else raw packets, of up to 128 pixels.
        const std::size_t n = std::size_t(o.width), b = std::size_t(pixelBytes);
        const auto same = [&](std::size_t i, std::size_t j) { return std::memcmp(&row[i * b], &row[j * b], b) == 0; };
        std::size_t i = 0;
        while (i < n) {
            std::size_t run = 1;
            while (i + run < n && run < 128 && same(i, i + run))
                ++run;
            if (run >= 2) {
                out.push_back(std::uint8_t(0x80 | (run - 1)));
                out.insert(out.end(), row.begin() + std::ptrdiff_t(i * b), row.begin() + std::ptrdiff_t((i + 1) * b));
                i += run;
                continue;
            }
            std::size_t raw = 1;
            while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1)))
                ++raw;
            out.push_back(std::uint8_t(raw - 1));
            out.insert(out.end(), row.begin() + std::ptrdiff_t(i * b), row.begin() + std::ptrdiff_t((i + raw) * b));
            i += raw;
        }
    }
    if (o.attributesType >= 0) {
        const std::size_t extension = out.size();
        Bytes area(495, 0);
        area[0] = 495 & 255, area[1] = 495 >> 8;
        area[494] = std::uint8_t(o.attributesType);
        out.insert(out.end(), area.begin(), area.end());
        putLittle(out, std::uint32_t(extension), 4);
        putLittle(out, 0, 4);
        const char signature[] = "TRUEVISION-XFILE.";
        out.insert(out.end(), signature, signature + sizeof signature);
    }
    return out;
}

Bytes makeSGI(const SGIOptions& o)
{
    Bytes out;
    putBig(out, 474, 2);
    out.push_back(o.runLength ? 1 : 0);
    out.push_back(std::uint8_t(o.sampleBytes));
    putBig(out, o.channels == 1 ? (o.height == 1 ? 1 : 2) : 3, 2);
    putBig(out, std::uint64_t(o.width), 2), putBig(out, std::uint64_t(o.height), 2), putBig(out, std::uint64_t(o.channels), 2);
    putBig(out, 0, 4), putBig(out, o.sampleBytes == 1 ? 255 : 65535, 4);
    out.resize(512, 0);
    const auto sampleAt = [&](int x, int stored, int c) { return o.samples(x, o.height - 1 - stored, c); };
    if (!o.runLength) {
        for (int c = 0; c < o.channels; ++c)
            for (int stored = 0; stored < o.height; ++stored)
                for (int x = 0; x < o.width; ++x)
                    putBig(out, sampleAt(x, stored, c), o.sampleBytes);
        return out;
    }
    // Run-length: the tables, then each row as runs of equal samples or literals.
    const std::size_t rows = std::size_t(o.height) * std::size_t(o.channels);
    const std::size_t tables = out.size();
    out.resize(out.size() + rows * 8, 0);
    for (int c = 0; c < o.channels; ++c)
        for (int stored = 0; stored < o.height; ++stored) {
            const std::size_t start = out.size();
            int x = 0;
            while (x < o.width) {
                int run = 1;
                while (x + run < o.width && run < 127 && sampleAt(x + run, stored, c) == sampleAt(x, stored, c))
                    ++run;
                if (run >= 2) {
                    putBig(out, std::uint64_t(run), o.sampleBytes);
                    putBig(out, sampleAt(x, stored, c), o.sampleBytes);
                    x += run;
                    continue;
                }
                int literal = 1;
                while (x + literal < o.width && literal < 127
                       && !(x + literal + 1 < o.width && sampleAt(x + literal, stored, c) == sampleAt(x + literal + 1, stored, c)))
                    ++literal;
                putBig(out, 0x80u | unsigned(literal), o.sampleBytes);
                for (int k = 0; k < literal; ++k)
                    putBig(out, sampleAt(x + k, stored, c), o.sampleBytes);
                x += literal;
            }
            putBig(out, 0, o.sampleBytes);
            const std::size_t entry = tables + (std::size_t(c) * std::size_t(o.height) + std::size_t(stored)) * 4;
            for (int k = 0; k < 4; ++k) {
                out[entry + std::size_t(k)] = std::uint8_t(start >> (24 - 8 * k));
                out[entry + rows * 4 + std::size_t(k)] = std::uint8_t((out.size() - start) >> (24 - 8 * k));
            }
        }
    return out;
}

Bytes makeMacPaint(const std::function<bool(int x, int y)>& black, bool macBinary)
{
    Bytes out;
    if (macBinary) {
        out.resize(128, 0);
        const char name[] = "picture";
        out[1] = sizeof name - 1;
        std::memcpy(&out[2], name, sizeof name - 1);
        std::memcpy(&out[65], "PNTGMPNT", 8);
    }
    const std::size_t start = out.size();
    out.resize(start + 512, 0);
    out[start + 3] = 2;
    for (int y = 0; y < 720; ++y) {
        std::uint8_t row[72] = {};
        for (int x = 0; x < 576; ++x)
            if (black(x, y))
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        const Bytes packed = packBits(row, sizeof row);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    if (macBinary) {
        const std::size_t length = out.size() - start;
        for (int k = 0; k < 4; ++k)
            out[83 + std::size_t(k)] = std::uint8_t(length >> (24 - 8 * k));
    }
    return out;
}

Decoded decodedNetpbm(const Bytes& bytes)
{
    Decoded d;
    if (bytes.size() < 3 || bytes[0] != 'P')
        return {};
    const char kind = char(bytes[1]);
    std::size_t at = 2;
    // Header words, with comments.
    const auto word = [&]() {
        std::string w;
        while (at < bytes.size()) {
            const char c = char(bytes[at]);
            if (c == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!w.empty())
                    break;
                ++at;
            } else {
                w += c, ++at;
            }
        }
        return w;
    };
    if (kind == '7') {
        for (std::string w = word(); !w.empty() && w != "ENDHDR"; w = word()) {
            if (w == "WIDTH")
                d.width = std::stoi(word());
            else if (w == "HEIGHT")
                d.height = std::stoi(word());
            else if (w == "DEPTH")
                d.channels = std::stoi(word());
            else if (w == "MAXVAL")
                d.maxValue = unsigned(std::stoul(word()));
        }
    } else if (kind == '4' || kind == '5' || kind == '6') {
        d.width = std::stoi(word());
        d.height = std::stoi(word());
        d.maxValue = kind == '4' ? 1 : unsigned(std::stoul(word()));
        d.channels = kind == '6' ? 3 : 1;
    } else {
        return {};
    }
    ++at; // the one white byte before the samples
    const std::size_t count = std::size_t(d.width) * std::size_t(d.height) * std::size_t(d.channels);
    d.samples.reserve(count);
    if (kind == '4') {
        const std::size_t rowBytes = (std::size_t(d.width) + 7) / 8;
        if (bytes.size() < at + rowBytes * std::size_t(d.height))
            return {};
        // A set bit is black: as grey, 0 for black and 1 for white.
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                d.samples.push_back((bytes[at + std::size_t(y) * rowBytes + std::size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0u : 1u);
        return d;
    }
    const std::size_t sampleBytes = d.maxValue > 255 ? 2 : 1;
    if (bytes.size() < at + count * sampleBytes)
        return {};
    for (std::size_t i = 0; i < count; ++i)
        d.samples.push_back(sampleBytes == 2 ? unsigned(bytes[at + 2 * i]) << 8 | bytes[at + 2 * i + 1] : bytes[at + i]);
    return d;
}

Decoded decodedByImageMagick(const Bytes& file, const std::string& name, std::vector<std::string> options)
{
    std::vector<std::string> arguments { "convert", "IN" };
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), { "-depth", "16", "OUT" });
    return decodedNetpbm(madeByTool(arguments, file, name, "out.pam"));
}

Decoded decodedByPillow(const Bytes& file, const std::string& name)
{
    // A PAM written by hand: Pillow writes none with alpha.
    static const std::string script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
if im.mode == '1':
    im = im.convert('L')
if im.mode == 'P':
    im = im.convert('RGBA' if 'transparency' in im.info else 'RGB')
if im.mode.startswith('I;16') or im.mode == 'I':
    data, depth, maxval = im.tobytes('raw', 'I;16B'), 1, 65535
else:
    data, depth, maxval = im.tobytes(), len(im.getbands()), 255
with open(sys.argv[2], 'wb') as out:
    out.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nENDHDR\n' % (im.size[0], im.size[1], depth, maxval))
    out.write(data)
)";
    return decodedNetpbm(madeByTool({ "/usr/bin/python3", "-c", script, "IN", "OUT" }, file, name, "out.pam"));
}

Decoded decodedByNetpbm(const std::string& tool, const Bytes& file, const std::string& name)
{
    return decodedNetpbm(madeByTool({ "sh", "-c", tool + " \"$0\" > \"$1\"", "IN", "OUT" }, file, name, "out.pnm"));
}

} // namespace welmo::testing
