#include "camera_fixtures.hpp"

#include "codec_fixtures.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfStdIO.h>
#include <ImfTiledOutputFile.h>
#include <half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace welmo::testing {

SceneFunction quadrantScene(int wide, int high)
{
    return [wide, high](int x, int y) -> std::array<double, 3> {
        const int quadrant = (y >= high / 2 ? 2 : 0) + (x >= wide / 2 ? 1 : 0);
        static constexpr std::array<std::array<double, 3>, 4> kColours { {
            { 0.6, 0.05, 0.05 }, { 0.05, 0.5, 0.05 }, { 0.05, 0.05, 0.6 }, { 0.3, 0.3, 0.3 } } };
        return kColours[std::size_t(quadrant)];
    };
}

namespace {

// A TIFF writer of just what a DNG needs: directories of entries whose
// values lie after them, and the pixel data.
class TIFFWriter {
public:
    explicit TIFFWriter(bool bigEndian) : m_big(bigEndian)
    {
        const char* magic = bigEndian ? "MM\0*" : "II*\0";
        m_bytes.assign(magic, magic + 4);
        put32(0); // IFD0, patched
    }
    std::size_t size() const { return m_bytes.size(); }
    void put16(unsigned v, std::size_t at) { put(v, 2, at); }
    void put32(std::uint32_t v, std::size_t at) { put(v, 4, at); }
    void put32(std::uint32_t v) { append(v, 4); }
    void append(std::uint32_t v, int width)
    {
        m_bytes.resize(m_bytes.size() + std::size_t(width));
        put(v, width, m_bytes.size() - std::size_t(width));
    }
    std::size_t appendBytes(const Bytes& bytes)
    {
        if (m_bytes.size() % 2)
            m_bytes.push_back(0);
        const std::size_t at = m_bytes.size();
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return at;
    }

    struct Entry {
        unsigned tag, type;
        std::vector<std::uint32_t> values {}; // RATIONAL/SRATIONAL: numerator, denominator pairs
        std::string text {};               // ASCII
        int patch = -1;                    // a later value: the index of a patch
    };
    // Writes a directory; answers its offset. Entries with patch >= 0 have
    // their value offset recorded in patches[patch].
    std::size_t directory(std::vector<Entry> entries, std::vector<std::size_t>& patches)
    {
        std::ranges::sort(entries, {}, &Entry::tag);
        if (m_bytes.size() % 2)
            m_bytes.push_back(0);
        const std::size_t at = m_bytes.size();
        append(std::uint32_t(entries.size()), 2);
        const std::size_t first = m_bytes.size();
        m_bytes.resize(first + entries.size() * 12 + 4, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::size_t entry = first + i * 12;
            const int width = e.type == 3 || e.type == 8 ? 2 : e.type == 1 || e.type == 2 ? 1 : e.type >= 10 || e.type == 5 ? 8 : 4;
            const std::size_t count = e.type == 2 ? e.text.size() + 1 : e.type == 5 || e.type == 10 ? e.values.size() / 2 : e.values.size();
            put16(e.tag, entry);
            put16(e.type, entry + 2);
            put32(std::uint32_t(count), entry + 4);
            std::vector<std::uint8_t> value;
            Bytes data;
            if (e.type == 2) {
                data.assign(e.text.begin(), e.text.end());
                data.push_back(0);
            } else {
                const int each = e.type == 5 || e.type == 10 ? 4 : width;
                for (std::uint32_t v : e.values) {
                    for (int b = 0; b < each; ++b) {
                        const int shift = m_big ? 8 * (each - 1 - b) : 8 * b;
                        data.push_back(std::uint8_t(v >> shift));
                    }
                }
            }
            if (data.size() <= 4) {
                std::copy(data.begin(), data.end(), m_bytes.begin() + std::ptrdiff_t(entry + 8));
                if (e.patch >= 0)
                    patches[std::size_t(e.patch)] = entry + 8;
            } else {
                const std::size_t valueAt = appendBytes(data);
                put32(std::uint32_t(valueAt), entry + 8);
                if (e.patch >= 0)
                    patches[std::size_t(e.patch)] = valueAt;
            }
        }
        return at;
    }
    void setFirstDirectory(std::size_t at) { put32(std::uint32_t(at), 4); }
    Bytes take() { return std::move(m_bytes); }

private:
    void put(std::uint32_t v, int width, std::size_t at)
    {
        for (int b = 0; b < width; ++b) {
            const int shift = m_big ? 8 * (width - 1 - b) : 8 * b;
            m_bytes[at + std::size_t(b)] = std::uint8_t(v >> shift);
        }
    }
    bool m_big;
    Bytes m_bytes;
};

std::uint32_t rational(double v) { return std::uint32_t(std::lround(v * 10000)); }

std::uint8_t encoded8(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    return std::uint8_t(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

} // namespace

Bytes makeDNG(const DNGOptions& options)
{
    const SceneFunction scene = options.scene ? options.scene : quadrantScene(options.width, options.height);
    // The raw picture: RGGB, 16 bits, black 0, white 65535.
    Bytes raw(std::size_t(options.width) * std::size_t(options.height) * 2);
    for (int y = 0; y < options.height; ++y)
        for (int x = 0; x < options.width; ++x) {
            const int channel = (y % 2) + (x % 2); // R, G, G, B
            const unsigned v = unsigned(std::lround(std::clamp(scene(x, y)[std::size_t(channel)], 0.0, 1.0) * 65535));
            const std::size_t at = (std::size_t(y) * std::size_t(options.width) + std::size_t(x)) * 2;
            raw[at + (options.bigEndian ? 1 : 0)] = std::uint8_t(v);
            raw[at + (options.bigEndian ? 0 : 1)] = std::uint8_t(v >> 8);
        }
    Bytes preview;
    const bool previewed = options.preview != DNGOptions::Preview::None;
    const auto previewSample = [&](int x, int y, int s) {
        return unsigned(encoded8(scene(x * options.width / options.previewWidth,
                                       y * options.height / options.previewHeight)[std::size_t(s)]));
    };
    if (options.preview == DNGOptions::Preview::Bitmap) {
        for (int y = 0; y < options.previewHeight; ++y)
            for (int x = 0; x < options.previewWidth; ++x)
                for (int s = 0; s < 3; ++s)
                    preview.push_back(std::uint8_t(previewSample(x, y, s)));
    } else if (options.preview == DNGOptions::Preview::JPEG) {
        JPEGOptions jpeg;
        jpeg.width = options.previewWidth;
        jpeg.height = options.previewHeight;
        jpeg.quality = 90;
        jpeg.samples = previewSample;
        preview = makeJPEG(jpeg);
    }

    TIFFWriter tiff(options.bigEndian);
    const std::size_t rawAt = tiff.appendBytes(raw);
    const std::size_t previewAt = previewed ? tiff.appendBytes(preview) : 0;
    using Entry = TIFFWriter::Entry;
    std::vector<std::size_t> patches(1);
    const std::vector<Entry> rawEntries {
        { 254, 4, { 0 } },
        { 256, 4, { std::uint32_t(options.claimedWidth ? options.claimedWidth : options.width) } },
        { 257, 4, { std::uint32_t(options.claimedHeight ? options.claimedHeight : options.height) } },
        { 258, 3, { 16 } },
        { 259, 3, { 1 } },
        { 262, 3, { 32803 } },
        { 273, 4, { std::uint32_t(rawAt + options.stripOffsetShift) } },
        { 277, 3, { 1 } },
        { 278, 4, { std::uint32_t(options.height) } },
        { 279, 4, { std::uint32_t(raw.size()) } },
        { 284, 3, { 1 } },
        { 33421, 3, { 2, 2 } },         // CFARepeatPatternDim
        { 33422, 1, { 0, 1, 1, 2 } },   // CFAPattern: RGGB
        { 50710, 1, { 0, 1, 2 } },      // CFAPlaneColor
        { 50711, 3, { 1 } },            // CFALayout: rectangular
        { 50714, 4, { 0 } },            // BlackLevel
        { 50717, 4, { 65535 } },        // WhiteLevel
    };
    // XYZ to camera: the camera sees linear sRGB.
    static constexpr double kXYZToSRGB[9] = { 3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570 };
    std::vector<std::uint32_t> matrix;
    for (double v : kXYZToSRGB) {
        matrix.push_back(std::uint32_t(std::int32_t(std::lround(v * 10000))));
        matrix.push_back(10000);
    }
    std::vector<Entry> entries {
        { 254, 4, { previewed ? 1u : 0u } },
        { 271, 2, {}, "Welmo" },
        { 272, 2, {}, "Test Camera" },
        { 274, 3, { std::uint32_t(options.orientation) } },
        { 305, 2, {}, "welmo tests" },
        { 50706, 1, { 1, 4, 0, 0 } },   // DNGVersion
        { 50707, 1, { 1, 1, 0, 0 } },   // DNGBackwardVersion
        { 50708, 2, {}, "Welmo Test Camera" },
        { 50721, 10, matrix },           // ColorMatrix1
        { 50778, 3, { 21 } },            // CalibrationIlluminant1: D65
        { 50728, 5, { rational(1), 10000, rational(1), 10000, rational(1), 10000 } }, // AsShotNeutral
    };
    if (previewed) {
        const bool jpeg = options.preview == DNGOptions::Preview::JPEG;
        const std::vector<Entry> previewEntries {
            { 256, 4, { std::uint32_t(options.previewWidth) } },
            { 257, 4, { std::uint32_t(options.previewHeight) } },
            { 258, 3, { 8, 8, 8 } },
            { 259, 3, { jpeg ? 7u : 1u } },
            { 262, 3, { jpeg ? 6u : 2u } },
            { 273, 4, { std::uint32_t(previewAt) } },
            { 277, 3, { 3 } },
            { 278, 4, { std::uint32_t(options.previewHeight) } },
            { 279, 4, { std::uint32_t(preview.size()) } },
            { 284, 3, { 1 } },
        };
        entries.insert(entries.end(), previewEntries.begin(), previewEntries.end());
        entries.push_back({ 330, 4, { 0 }, {}, 0 }); // SubIFDs: the raw picture
        const std::size_t ifd0 = tiff.directory(entries, patches);
        const std::size_t subIFD = tiff.directory(rawEntries, patches);
        const std::size_t patch = patches[0];
        Bytes bytes = tiff.take();
        for (int b = 0; b < 4; ++b) {
            const int shift = options.bigEndian ? 8 * (3 - b) : 8 * b;
            bytes[patch + std::size_t(b)] = std::uint8_t(subIFD >> shift);
            bytes[4 + std::size_t(b)] = std::uint8_t(ifd0 >> shift);
        }
        return bytes;
    }
    // No preview: IFD0 is the raw picture.
    for (const Entry& e : rawEntries)
        if (e.tag != 254)
            entries.push_back(e);
    tiff.setFirstDirectory(tiff.directory(entries, patches));
    return tiff.take();
}

Bytes makeEXR(const EXROptions& options)
{
    const SceneFunction scene = options.scene ? options.scene : quadrantScene(options.width, options.height);
    const Imath::Box2i display({ 0, 0 }, { options.width - 1, options.height - 1 });
    const int dataWide = options.dataWidth ? options.dataWidth : options.width;
    const int dataHigh = options.dataHeight ? options.dataHeight : options.height;
    const Imath::Box2i data({ options.dataLeft, options.dataTop },
                            { options.dataLeft + dataWide - 1, options.dataTop + dataHigh - 1 });
    Imf::Header header(display, data, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, Imf::Compression(options.compression));
    const Imf::PixelType type = options.type == EXROptions::Type::Half ? Imf::HALF
        : options.type == EXROptions::Type::Float                      ? Imf::FLOAT
                                                                       : Imf::UINT;
    for (char c : options.channels)
        header.channels().insert(std::string(1, c), Imf::Channel(type));
    if (options.tiled)
        header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
    header.setName("picture");
    header.setType(options.tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);

    // One plane per channel, of the data window.
    const std::size_t pixels = std::size_t(dataWide) * std::size_t(dataHigh);
    std::vector<std::vector<float>> floats(options.channels.size(), std::vector<float>(pixels));
    for (int y = 0; y < dataHigh; ++y)
        for (int x = 0; x < dataWide; ++x) {
            const int px = x + options.dataLeft, py = y + options.dataTop;
            const auto rgb = scene(px, py);
            const double alpha = px >= options.width / 2 ? 0.5 : 1.0;
            const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
            for (std::size_t c = 0; c < options.channels.size(); ++c) {
                const char name = options.channels[c];
                const double value = name == 'R' ? rgb[0] : name == 'G' ? rgb[1] : name == 'B' ? rgb[2] : name == 'Y' ? luminance : alpha;
                const bool hasAlpha = options.channels.find('A') != std::string::npos;
                // Colour is premultiplied by alpha.
                floats[c][std::size_t(y) * std::size_t(dataWide) + std::size_t(x)]
                    = float(name != 'A' && hasAlpha ? value * alpha : value);
            }
        }
    std::vector<std::vector<half>> halves(options.channels.size());
    std::vector<std::vector<unsigned>> uints(options.channels.size());
    Imf::FrameBuffer frame;
    for (std::size_t c = 0; c < options.channels.size(); ++c) {
        char* base = nullptr;
        std::size_t each = 0;
        if (type == Imf::HALF) {
            halves[c].assign(floats[c].begin(), floats[c].end());
            base = reinterpret_cast<char*>(halves[c].data());
            each = sizeof(half);
        } else if (type == Imf::FLOAT) {
            base = reinterpret_cast<char*>(floats[c].data());
            each = sizeof(float);
        } else {
            for (float f : floats[c])
                uints[c].push_back(f > 0 ? 1u : 0u);
            base = reinterpret_cast<char*>(uints[c].data());
            each = sizeof(unsigned);
        }
        // The frame buffer is addressed by the pixel's own coordinates.
        base -= (std::ptrdiff_t(options.dataTop) * dataWide + options.dataLeft) * std::ptrdiff_t(each);
        frame.insert(std::string(1, options.channels[c]),
                     Imf::Slice(type, base, each, each * std::size_t(dataWide)));
    }
    Imf::StdOSStream stream;
    if (options.multiPart) {
        Imf::Header second = header;
        second.setName("second");
        const Imf::Header headers[] = { header, second };
        Imf::MultiPartOutputFile file(stream, headers, 2);
        for (int part = 0; part < 2; ++part) {
            Imf::OutputPart out(file, part);
            out.setFrameBuffer(frame);
            out.writePixels(dataHigh);
        }
    } else if (options.tiled) {
        Imf::TiledOutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(dataHigh);
    }
    const std::string bytes = stream.str();
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace welmo::testing
