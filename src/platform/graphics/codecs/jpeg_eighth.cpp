// A baseline JPEG at an eighth by an entropy decoder of our own
// (jpeg_eighth.hpp). The arithmetic after the entropy decoding is libjpeg-
// turbo's on x86-64, step for step: jidctred.c's 1 × 1 inverse DCT with its
// range limit, its 2 × 2 one as the SSE2 code runs it, jdcolor.c's YCbCr
// tables. Elsewhere, or with libjpeg-turbo's SIMD turned off
// (JSIMD_FORCENONE=1), this decoder declines.

#include "jpeg_eighth.hpp"

#include "jpeg_decoder.hpp"

#include "welmo/platform/foundation/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace welmo::detail {

namespace {

// Huffman tables.

constexpr int kFastBits = 10;

struct Huffman {
    // By the next kFastBits bits: symbol << 8 | code length, 0 for a longer
    // code or none.
    std::array<std::uint16_t, 1 << kFastBits> fast {};
    // For skipping AC coefficients, by the same bits: the code's length and
    // its value's (s) together, and in the high byte the coefficients it
    // stands for (run + 1, 16 for sixteen zeros, 0 for the end of the
    // block); 0 as above.
    std::array<std::uint16_t, 1 << kFastBits> skip {};
    std::array<std::int32_t, 18> largestCode {}; // by length; -1 for none
    std::array<std::int32_t, 17> valueOffset {};
    std::array<std::uint8_t, 256> values {};
};

// The table as libjpeg derives it (jpeg_make_d_derived_tbl), refusing what
// it refuses: more than 256 codes, codes that overflow their length, DC
// categories past 15.
bool makeHuffman(const JHUFF_TBL* table, bool dc, Huffman& out)
{
    if (!table)
        return false;
    std::array<std::uint8_t, 257> sizes {};
    std::array<std::uint32_t, 257> codes {};
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        if (count + table->bits[length] > 256)
            return false;
        for (int i = 0; i < table->bits[length]; ++i)
            sizes[std::size_t(count++)] = std::uint8_t(length);
    }
    std::uint32_t code = 0;
    int length = sizes[0];
    for (int p = 0; sizes[std::size_t(p)];) {
        while (sizes[std::size_t(p)] == length)
            codes[std::size_t(p++)] = code++;
        if (code >= (1u << length))
            return false;
        code <<= 1;
        ++length;
    }
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (table->bits[l]) {
            out.valueOffset[std::size_t(l)] = p - std::int32_t(codes[std::size_t(p)]);
            p += table->bits[l];
            out.largestCode[std::size_t(l)] = std::int32_t(codes[std::size_t(p - 1)]);
        } else {
            out.largestCode[std::size_t(l)] = -1;
        }
    }
    out.largestCode[17] = 0xFFFFF;
    std::memcpy(out.values.data(), table->huffval, 256);
    for (int i = 0; i < count; ++i) {
        if (dc && table->huffval[i] > 15)
            return false;
        if (sizes[std::size_t(i)] <= kFastBits) {
            const int spare = kFastBits - sizes[std::size_t(i)];
            const std::uint32_t first = codes[std::size_t(i)] << spare;
            const int run = table->huffval[i] >> 4, size = table->huffval[i] & 15;
            const int step = size ? run + 1 : run == 15 ? 16 : 0;
            for (std::uint32_t j = 0; j < (1u << spare); ++j) {
                out.fast[first + j] = std::uint16_t(table->huffval[i] << 8 | sizes[std::size_t(i)]);
                out.skip[first + j] = std::uint16_t(step << 8 | (sizes[std::size_t(i)] + size));
            }
        }
    }
    return true;
}

// The entropy-coded data with its stuffed zeros and restart markers taken
// out, followed by kPadding zero bytes, read from any byte: a word of at
// least 56 bits at hand, refilled before each code (Giesen's reader).
// Decoding stops at the end of an MCU that read past the data, which no MCU
// can read kPadding bytes past.
constexpr std::size_t kPadding = 2048;

struct BitReader {
    const std::uint8_t* data = nullptr;
    const std::uint8_t* next = nullptr; // the next byte to load
    std::uint64_t bits = 0;             // first at the top
    int count = 0;                      // of them valid

    BitReader() = default;
    BitReader(const std::uint8_t* bytes, std::size_t from) : data(bytes), next(bytes + from) { refill(); }

    void refill()
    {
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= __builtin_bswap64(word) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void consume(int n)
    {
        bits <<= n;
        count -= n;
    }
    // In bits from the data's first byte.
    std::uint64_t position() const { return std::uint64_t(next - data) * 8 - std::uint64_t(count); }
};

// A symbol of the table from the bits at the top of `bits`; false for a
// code that is none.
inline bool decodeSymbol(const Huffman& table, std::uint64_t bits, int& symbol, int& length)
{
    if (const unsigned entry = table.fast[bits >> (64 - kFastBits)]) {
        symbol = int(entry >> 8);
        length = int(entry & 0xFF);
        return true;
    }
    const std::uint32_t code16 = std::uint32_t(bits >> 48);
    for (int l = kFastBits + 1; l <= 16; ++l) {
        const std::int32_t code = std::int32_t(code16 >> (16 - l));
        if (code <= table.largestCode[std::size_t(l)]) {
            symbol = table.values[std::size_t((code + table.valueOffset[std::size_t(l)]) & 0xFF)];
            length = l;
            return true;
        }
    }
    return false;
}

// The s bits after a code of `length` at the top of `bits`, as the signed
// value they stand for (HUFF_EXTEND).
inline int extended(std::uint64_t bits, int length, int s)
{
    const auto value = int(bits << length >> (64 - s));
    return value < (1 << (s - 1)) ? value - (1 << s) + 1 : value;
}

inline bool decodeDC(const Huffman& table, BitReader& reader, int& difference)
{
    reader.refill();
    int s = 0, length = 0;
    if (!decodeSymbol(table, reader.bits, s, length))
        return false;
    difference = s ? extended(reader.bits, length, s) : 0;
    reader.consume(length + s);
    return true;
}

inline bool skipAC(const Huffman& table, BitReader& reader)
{
    for (int k = 1; k < 64;) {
        reader.refill();
        // Two codes of the fast table take at most 50 of the 56 bits at hand.
        if (const unsigned entry = table.skip[reader.bits >> (64 - kFastBits)]) {
            reader.consume(int(entry & 0xFF));
            const int step = int(entry >> 8);
            if (!step)
                break;
            k += step;
            if (k >= 64)
                break;
            const unsigned second = table.skip[reader.bits >> (64 - kFastBits)];
            if (!second)
                continue;
            reader.consume(int(second & 0xFF));
            if (!(second >> 8))
                break;
            k += int(second >> 8);
            continue;
        }
        int rs = 0, length = 0;
        if (!decodeSymbol(table, reader.bits, rs, length))
            return false;
        const int run = rs >> 4, s = rs & 15;
        reader.consume(length + s);
        if (s)
            k += run + 1;
        else if (run == 15)
            k += 16;
        else
            break;
    }
    return true;
}

// Zigzag to natural order, with libjpeg's 16 entries past the end for runs
// that overshoot.
constexpr std::array<std::uint8_t, 80> kNaturalOrder {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

inline bool decodeAC(const Huffman& table, BitReader& reader, std::int16_t* block)
{
    for (int k = 1; k < 64;) {
        reader.refill();
        int rs = 0, length = 0;
        if (!decodeSymbol(table, reader.bits, rs, length))
            return false;
        const int run = rs >> 4, s = rs & 15;
        const std::uint64_t bits = reader.bits;
        reader.consume(length + s);
        if (s) {
            k += run;
            block[kNaturalOrder[std::size_t(k)]] = std::int16_t(extended(bits, length, s));
            ++k;
        } else if (run == 15) {
            k += 16;
        } else {
            break;
        }
    }
    return true;
}

// libjpeg's arithmetic after the entropy decoding.

// The range limit after an inverse DCT (prepare_range_limit_table): the
// sample for x + 128, clamped, of x masked to 10 bits.
constexpr std::array<std::uint8_t, 1024> kIDCTLimit = [] {
    std::array<std::uint8_t, 1024> table {};
    for (int i = 0; i < 1024; ++i)
        table[std::size_t(i)] = i < 128 ? std::uint8_t(i + 128) : i < 512 ? 255 : i < 896 ? 0 : std::uint8_t(i - 896);
    return table;
}();

inline std::uint8_t idctLimited(std::int64_t value) { return kIDCTLimit[std::size_t(value & 1023)]; }

inline std::uint8_t sampleLimited(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

// jpeg_idct_1x1: an eighth of the dequantised DC coefficient.
inline std::uint8_t eighthOf(std::int16_t dc, int quantiser)
{
    const int value = dc * quantiser;
    return idctLimited((value + 4) >> 3);
}

// jpeg_idct_2x2 of the coefficients in natural order, as x86-64 builds of
// libjpeg-turbo run it: jidctred.c's arithmetic in SSE2 (jsimd_idct_2x2),
// which dequantises in 16 bits, keeps the first pass's results in 16 bits
// for the second, and saturates the samples where the C code masks them.
// The same answers short of those limits.
void idct2x2(const std::int16_t* block, const std::int16_t* quantisers, std::uint8_t out[2][2])
{
    constexpr std::int32_t k3624509785 = 29692, k1272758580 = 10426, k0850430095 = 6967, k0720959822 = 5906;
    const auto wrapped = [](std::int64_t x) { return std::int32_t(std::uint32_t(std::uint64_t(x))); };
    const auto saturated16 = [](std::int32_t x) { return std::clamp(x, -32768, 32767); };
    const auto odd = [&](std::int32_t z1, std::int32_t z3, std::int32_t z5, std::int32_t z7) {
        return wrapped(std::int64_t(z1 * k3624509785 - z3 * k1272758580) + (z5 * k0850430095 - z7 * k0720959822));
    };
    // Pass 1, columns 0, 1, 3, 5 and 7: rows 0 and 1 of each.
    std::int32_t first[2][8] = {};
    for (const int column : { 0, 1, 3, 5, 7 }) {
        const auto dequantised = [&](int row) {
            const int at = row * 8 + column;
            return std::int32_t(std::int16_t(std::uint16_t(block[at]) * std::uint16_t(quantisers[at])));
        };
        const std::int32_t even = dequantised(0) * (1 << 15);
        const std::int32_t sum = odd(dequantised(1), dequantised(3), dequantised(5), dequantised(7));
        first[0][column] = wrapped(std::int64_t(wrapped(std::int64_t(even) + sum)) + 4096) >> 13;
        first[1][column] = wrapped(std::int64_t(wrapped(std::int64_t(even) - sum)) + 4096) >> 13;
    }
    // Pass 2, each row.
    for (int row = 0; row < 2; ++row) {
        const std::int32_t* w = first[row];
        const std::int32_t even = wrapped(std::int64_t(std::uint64_t(std::uint32_t(w[0])) << 15));
        const std::int32_t sum = odd(saturated16(w[1]), saturated16(w[3]), saturated16(w[5]), saturated16(w[7]));
        for (int column = 0; column < 2; ++column) {
            const std::int32_t value = column == 0 ? wrapped(std::int64_t(even) + sum) : wrapped(std::int64_t(even) - sum);
            const std::int32_t sample = wrapped(std::int64_t(value) + (1 << 19)) >> 20;
            out[row][column] = std::uint8_t(std::clamp(sample, -128, 127) + 128);
        }
    }
}

// build_ycc_rgb_table and ycc_rgb_convert (jdcolor.c).
struct YCbCrTables {
    std::array<int, 256> crRed {}, cbBlue {}, crGreen {}, cbGreen {};
};

constexpr YCbCrTables kYCbCr = [] {
    YCbCrTables tables;
    constexpr int kScaleBits = 16;
    constexpr std::int64_t kHalf = std::int64_t(1) << (kScaleBits - 1);
    const auto fix = [](double x) { return std::int64_t(x * (1 << kScaleBits) + 0.5); };
    for (int i = 0; i < 256; ++i) {
        const std::int64_t x = i - 128;
        tables.crRed[std::size_t(i)] = int((fix(1.40200) * x + kHalf) >> kScaleBits);
        tables.cbBlue[std::size_t(i)] = int((fix(1.77200) * x + kHalf) >> kScaleBits);
        tables.crGreen[std::size_t(i)] = int(-fix(0.71414) * x);
        tables.cbGreen[std::size_t(i)] = int(-fix(0.34414) * x + kHalf);
    }
    return tables;
}();

inline void toRGB(int y, int cb, int cr, std::uint8_t* out)
{
    out[0] = sampleLimited(y + kYCbCr.crRed[std::size_t(cr)]);
    out[1] = sampleLimited(y + ((kYCbCr.cbGreen[std::size_t(cb)] + kYCbCr.crGreen[std::size_t(cr)]) >> 16));
    out[2] = sampleLimited(y + kYCbCr.cbBlue[std::size_t(cb)]);
}

// The file as this decoder takes it.

enum class Layout { Grey, Whole, Halved }; // grey; YCbCr 4:4:4; YCbCr 4:2:0

struct Picture {
    Layout layout = Layout::Grey;
    Huffman dc[3], ac[3];
    std::array<std::int16_t, 64> quantisers[3] {}; // natural order
    int mcusAcross = 0, mcusDown = 0;
    int restartInterval = 0;
    int outputWide = 0, outputHigh = 0;
    std::unique_ptr<std::uint8_t[]> data;  // unstuffed, kPadding zero bytes past the end
    std::size_t dataBytes = 0;             // without those
    std::vector<std::size_t> intervals;    // where each restart interval starts in data
};

std::uint64_t mcusOf(const Picture& picture)
{
    return std::uint64_t(picture.mcusAcross) * std::uint64_t(picture.mcusDown);
}

// The tables and layout from libjpeg's reading of the header, the data from
// the structure; false for what this decoder does not take.
bool readPicture(Bytes bytes, const JPEGStructure& structure, Picture& picture)
{
    if ((structure.frameMarker != 0xC0 && structure.frameMarker != 0xC1) || structure.scans.size() != 1)
        return false;
    const JPEGScan& scan = structure.scans.front();
    if (scan.components != int(structure.components.size()) || scan.spectralStart != 0 || scan.spectralEnd != 63)
        return false;
    JPEGDecoder decoder(true);
    BitmapLayout layout;
    if (!readJPEGHeader(&decoder, bytes, &layout)
        || !scaleJPEGOutput(&decoder, 8, &picture.outputWide, &picture.outputHigh))
        return false;
    const jpeg_decompress_struct& info = decoder.info;
    if (info.data_precision != 8 || info.arith_code || info.progressive_mode || info.comps_in_scan != info.num_components)
        return false;
    const jpeg_component_info* components = info.comp_info;
    if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE && info.out_color_space == JCS_GRAYSCALE
        && components[0].DCT_scaled_size == 1) {
        picture.layout = Layout::Grey;
    } else if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr && info.out_color_space == JCS_RGB) {
        const bool chromaWhole = components[1].h_samp_factor == 1 && components[1].v_samp_factor == 1
            && components[2].h_samp_factor == 1 && components[2].v_samp_factor == 1;
        const int across = components[0].h_samp_factor, down = components[0].v_samp_factor;
        if (!chromaWhole || across != down || (across != 1 && across != 2) || components[0].DCT_scaled_size != 1
            || components[1].DCT_scaled_size != across || components[2].DCT_scaled_size != across)
            return false;
        picture.layout = across == 1 ? Layout::Whole : Layout::Halved;
    } else {
        return false;
    }
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = components[c];
        const JQUANT_TBL* quantisers = component.quant_table ? component.quant_table
            : component.quant_tbl_no >= 0 && component.quant_tbl_no < NUM_QUANT_TBLS
            ? info.quant_tbl_ptrs[component.quant_tbl_no]
            : nullptr;
        if (!quantisers || component.dc_tbl_no < 0 || component.dc_tbl_no >= NUM_HUFF_TBLS || component.ac_tbl_no < 0
            || component.ac_tbl_no >= NUM_HUFF_TBLS
            || !makeHuffman(info.dc_huff_tbl_ptrs[component.dc_tbl_no], true, picture.dc[c])
            || !makeHuffman(info.ac_huff_tbl_ptrs[component.ac_tbl_no], false, picture.ac[c]))
            return false;
        for (int i = 0; i < 64; ++i) {
            // libjpeg multiplies in 16 bits: larger quantisers would wrap.
            if (quantisers->quantval[i] > 32767)
                return false;
            picture.quantisers[c][std::size_t(i)] = std::int16_t(quantisers->quantval[i]);
        }
    }
    picture.restartInterval = int(info.restart_interval);
    picture.mcusAcross = mcusAcrossOf(structure);
    picture.mcusDown = mcusDownOf(structure);
    if (picture.mcusAcross <= 0 || picture.mcusDown <= 0)
        return false;

    // The data: stuffed zeros out; restart markers out, where they are
    // those the structure found, in turn.
    const std::uint64_t mcus = mcusOf(picture);
    const std::vector<std::size_t>& restarts = structure.firstScanRestarts;
    if (picture.restartInterval > 0) {
        const auto interval = std::uint64_t(picture.restartInterval);
        if (restarts.size() + 1 != (mcus + interval - 1) / interval)
            return false;
    } else if (!restarts.empty()) {
        return false;
    }
    picture.data = std::make_unique_for_overwrite<std::uint8_t[]>(scan.end - scan.data + kPadding);
    std::uint8_t* out = picture.data.get();
    picture.intervals.push_back(0);
    std::size_t next = 0;
    for (std::size_t at = scan.data; at < scan.end;) {
        const void* found = std::memchr(bytes.data() + at, 0xFF, scan.end - at);
        const std::size_t mark = found ? std::size_t(static_cast<const std::uint8_t*>(found) - bytes.data()) : scan.end;
        std::memcpy(out, bytes.data() + at, mark - at);
        out += mark - at;
        if (mark >= scan.end)
            break;
        if (mark + 1 >= scan.end)
            return false;
        if (bytes[mark + 1] == 0x00) {
            *out++ = 0xFF;
        } else if (next < restarts.size() && restarts[next] == mark) {
            picture.intervals.push_back(std::size_t(out - picture.data.get()));
            ++next;
        } else {
            return false; // fill bytes, or a marker the structure did not find
        }
        at = mark + 2;
    }
    if (next != restarts.size())
        return false;
    picture.dataBytes = std::size_t(out - picture.data.get());
    std::memset(out, 0, kPadding);
    return true;
}

// A DC prediction moved by a difference; false where libjpeg refuses the
// sum for leaving an int.
inline bool predict(int& prediction, int difference)
{
    const std::int64_t sum = std::int64_t(prediction) + difference;
    if (sum > INT_MAX || sum < INT_MIN)
        return false;
    prediction = int(sum);
    return true;
}

// Runs the jobs on threads of their own but the first, on this one.
bool runSideBySide(std::vector<std::function<bool()>>& jobs)
{
    std::vector<char> results(jobs.size(), 0);
    std::vector<std::thread> threads;
    const int processor = ::sched_getcpu();
    for (std::size_t j = 1; j < jobs.size(); ++j) {
        try {
            threads.emplace_back([&, j] {
                startAwayFrom(processor);
                results[j] = jobs[j]() ? 1 : 0;
            });
        } catch (const std::system_error&) {
            results[j] = jobs[j]() ? 1 : 0;
        }
    }
    if (!jobs.empty())
        results[0] = jobs[0]() ? 1 : 0;
    for (std::thread& thread : threads)
        thread.join();
    return std::all_of(results.begin(), results.end(), [](char r) { return r != 0; });
}

// What the samples of one MCU are made of: the DC coefficient of each block
// as its prediction has it (libjpeg keeps it in 16 bits only then), and for
// chroma halved the two chroma blocks' other coefficients.
struct MCUValues {
    int dc[6] = {};
    std::int16_t chroma[2][64];
};

// Decodes one MCU at the reader, moving the predictions; false on a code
// that is none.
inline bool decodeMCU(const Picture& picture, BitReader& reader, int (&predictions)[3], MCUValues& values)
{
    int difference = 0;
    switch (picture.layout) {
    case Layout::Grey:
        if (!decodeDC(picture.dc[0], reader, difference) || !skipAC(picture.ac[0], reader)
            || !predict(predictions[0], difference))
            return false;
        values.dc[0] = predictions[0];
        return true;
    case Layout::Whole:
        for (int c = 0; c < 3; ++c) {
            if (!decodeDC(picture.dc[c], reader, difference) || !skipAC(picture.ac[c], reader)
                || !predict(predictions[c], difference))
                return false;
            values.dc[c] = predictions[c];
        }
        return true;
    case Layout::Halved:
        for (int b = 0; b < 4; ++b) {
            if (!decodeDC(picture.dc[0], reader, difference) || !skipAC(picture.ac[0], reader)
                || !predict(predictions[0], difference))
                return false;
            values.dc[b] = predictions[0];
        }
        for (int c = 1; c < 3; ++c) {
            std::int16_t* block = values.chroma[c - 1];
            std::fill(block, block + 64, std::int16_t(0));
            if (!decodeDC(picture.dc[c], reader, difference) || !decodeAC(picture.ac[c], reader, block)
                || !predict(predictions[c], difference))
                return false;
            values.dc[3 + c] = predictions[c];
        }
        return true;
    }
    return false;
}

// Where the samples go.
struct Target {
    std::uint8_t* pixels = nullptr;
    std::ptrdiff_t rowBytes = 0;
};

// Writes the samples of MCU n.
void writeMCU(const Picture& picture, MCUValues& values, std::uint64_t n, const Target& target)
{
    const int mx = int(n % std::uint64_t(picture.mcusAcross)), my = int(n / std::uint64_t(picture.mcusAcross));
    const auto eighth = [&](int block, int component) {
        return eighthOf(std::int16_t(values.dc[block]), picture.quantisers[component][0]);
    };
    switch (picture.layout) {
    case Layout::Grey:
        if (mx < picture.outputWide && my < picture.outputHigh)
            target.pixels[std::ptrdiff_t(my) * target.rowBytes + mx] = eighth(0, 0);
        return;
    case Layout::Whole:
        if (mx < picture.outputWide && my < picture.outputHigh)
            toRGB(eighth(0, 0), eighth(1, 1), eighth(2, 2),
                  target.pixels + std::ptrdiff_t(my) * target.rowBytes + std::ptrdiff_t(mx) * 3);
        return;
    case Layout::Halved: {
        std::uint8_t chroma[2][2][2];
        for (int c = 0; c < 2; ++c) {
            values.chroma[c][0] = std::int16_t(values.dc[4 + c]);
            idct2x2(values.chroma[c], picture.quantisers[1 + c].data(), chroma[c]);
        }
        for (int row = 0; row < 2 && my * 2 + row < picture.outputHigh; ++row) {
            std::uint8_t* line = target.pixels + std::ptrdiff_t(my * 2 + row) * target.rowBytes;
            for (int column = 0; column < 2; ++column)
                if (const int x = mx * 2 + column; x < picture.outputWide)
                    toRGB(eighth(row * 2 + column, 0), chroma[0][row][column], chroma[1][row][column],
                          line + std::ptrdiff_t(x) * 3);
        }
        return;
    }
    }
}

// A decoder on the picture's own path: its reader, predictions and the MCU
// it is at.
struct Path {
    BitReader reader;
    int predictions[3] = {};
    std::uint64_t mcu = 0;
};

// Decodes and writes MCUs on the path up to `last`, or while it is before
// the bit `before`; false on damage or data read past its end.
bool followPath(const Picture& picture, Path& state, std::uint64_t last, std::uint64_t before, const Target& target)
{
    // The path as locals, held in registers: the samples stored through
    // byte pointers could be any memory they had been in.
    Path path = state;
    MCUValues values;
    const std::uint64_t end = std::uint64_t(picture.dataBytes) * 8;
    bool decoded = true;
    while (path.mcu < last && path.reader.position() < before) {
        if (path.reader.position() > end || !decodeMCU(picture, path.reader, path.predictions, values)) {
            decoded = false;
            break;
        }
        writeMCU(picture, values, path.mcu++, target);
    }
    state = path;
    return decoded && path.reader.position() <= end;
}

// Restart intervals [first, last), each from its own byte with its
// predictions at zero, each ending where the next begins.
bool decodeIntervals(const Picture& picture, std::size_t first, std::size_t last, const Target& target)
{
    const auto interval = std::uint64_t(picture.restartInterval);
    for (std::size_t i = first; i < last; ++i) {
        Path path { BitReader(picture.data.get(), picture.intervals[i]), {}, i * interval };
        const std::size_t end = i + 1 < picture.intervals.size() ? picture.intervals[i + 1] : picture.dataBytes;
        if (!followPath(picture, path, std::min(path.mcu + interval, mcusOf(picture)), UINT64_MAX, target)
            || path.reader.position() > std::uint64_t(end) * 8
            || (i + 1 < picture.intervals.size() && (path.reader.position() + 7) / 8 != end))
            return false;
    }
    return true;
}

// A stretch of the data decoded from its first byte as if an MCU began
// there, its predictions at zero: where each MCU began, with the
// predictions then, and what it gave, until the stretch ends or a code is
// none.
struct Guess {
    std::vector<std::uint64_t> starts;
    std::vector<std::array<int, 3>> predictions;
    std::vector<int> dc;              // per MCU, the blocks' (1, 3 or 6)
    std::vector<std::int16_t> chroma; // per MCU, 2 × the 24 coefficients besides DC the 2 × 2 DCT reads
    Path end;                         // after its last MCU
    bool failed = false;
    // Once the picture's path meets it: its first MCU on the path, which
    // MCU of the picture that is, and what its predictions are off by.
    std::size_t first = 0, used = 0;
    std::uint64_t mcu = 0;
    std::int64_t offsets[3] = {};
};

// The coefficients of a block, in natural order, that jpeg_idct_2x2 reads
// besides the DC: rows and columns 0, 1, 3, 5, 7.
constexpr std::array<std::uint8_t, 24> kReducedCoefficients = [] {
    std::array<std::uint8_t, 24> positions {};
    std::size_t i = 0;
    for (const int row : { 0, 1, 3, 5, 7 })
        for (const int column : { 0, 1, 3, 5, 7 })
            if (row || column)
                positions[i++] = std::uint8_t(row * 8 + column);
    return positions;
}();

int dcBlocksOf(Layout layout) { return layout == Layout::Grey ? 1 : layout == Layout::Whole ? 3 : 6; }

void guessStretch(const Picture& picture, std::size_t from, std::size_t to, Guess& guess)
{
    Path path { BitReader(picture.data.get(), from), {}, 0 };
    const int blocks = dcBlocksOf(picture.layout);
    MCUValues values;
    const std::uint64_t end = std::uint64_t(to) * 8, most = mcusOf(picture);
    // Room for the MCUs of the stretch's share of the data, and some more.
    const std::uint64_t share = most * (to - from) / std::max<std::size_t>(picture.dataBytes, 1);
    const auto expected = std::size_t(std::min<std::uint64_t>(most, share * 9 / 8 + 16));
    guess.starts.reserve(expected);
    guess.predictions.reserve(expected);
    guess.dc.reserve(expected * std::size_t(blocks));
    if (picture.layout == Layout::Halved)
        guess.chroma.reserve(expected * 2 * kReducedCoefficients.size());
    while (path.mcu < most && path.reader.position() < end) {
        const std::uint64_t start = path.reader.position();
        const std::array<int, 3> predictions { path.predictions[0], path.predictions[1], path.predictions[2] };
        const BitReader before = path.reader;
        if (!decodeMCU(picture, path.reader, path.predictions, values)) {
            // Its end is where the MCU that failed began (the last stretch
            // may fail only on the fill bits after the picture's last MCU).
            path.reader = before;
            std::copy(predictions.begin(), predictions.end(), path.predictions);
            guess.failed = true;
            break;
        }
        guess.starts.push_back(start);
        guess.predictions.push_back(predictions);
        guess.dc.insert(guess.dc.end(), values.dc, values.dc + blocks);
        if (picture.layout == Layout::Halved)
            for (const std::int16_t* block : { values.chroma[0], values.chroma[1] })
                for (const std::uint8_t at : kReducedCoefficients)
                    guess.chroma.push_back(block[at]);
        ++path.mcu;
    }
    guess.end = path;
}

// Writes the guess's MCUs [from, to) of those on the path, their DC moved
// by its offsets; false where a moved value leaves an int (libjpeg refuses
// the file).
bool writeGuess(const Picture& picture, const Guess& guess, std::size_t from, std::size_t to, const Target& target)
{
    const int blocks = dcBlocksOf(picture.layout);
    MCUValues values;
    for (std::size_t i = guess.first + from; i < guess.first + to; ++i) {
        for (int b = 0; b < blocks; ++b) {
            const int component = picture.layout == Layout::Halved ? std::max(0, b - 3) : b;
            const std::int64_t value = guess.dc[i * std::size_t(blocks) + std::size_t(b)] + guess.offsets[component];
            if (value > INT_MAX || value < INT_MIN)
                return false;
            values.dc[b] = int(value);
        }
        if (picture.layout == Layout::Halved)
            for (int c = 0; c < 2; ++c) {
                std::fill(values.chroma[c], values.chroma[c] + 64, std::int16_t(0));
                const std::int16_t* stored = guess.chroma.data() + (i * 2 + std::size_t(c)) * kReducedCoefficients.size();
                for (std::size_t k = 0; k < kReducedCoefficients.size(); ++k)
                    values.chroma[c][kReducedCoefficients[k]] = stored[k];
            }
        writeMCU(picture, values, guess.mcu + (i - guess.first), target);
    }
    return true;
}

// Stretches of data without restart markers side by side: the first on
// the picture's path, the others guessed; then the path, from the end of
// the first, meets each guess at an MCU that began at the same bit (the
// rest of the guess is the path's, its predictions off by the difference)
// or, where it meets none, decodes the stretch itself.
bool decodeStretches(const Picture& picture, std::size_t parts, const Target& target)
{
    const std::uint64_t mcus = mcusOf(picture);
    std::vector<std::size_t> bounds;
    for (std::size_t p = 0; p <= parts; ++p)
        bounds.push_back(p * picture.dataBytes / parts);
    Path path { BitReader(picture.data.get(), 0), {}, 0 };
    std::vector<Guess> guesses(parts);
    bool firstDecoded = false;
    std::vector<std::function<bool()>> jobs;
    jobs.push_back([&] {
        firstDecoded = followPath(picture, path, mcus, std::uint64_t(bounds[1]) * 8, target);
        return true;
    });
    for (std::size_t p = 1; p < parts; ++p)
        jobs.push_back([&, p] {
            guessStretch(picture, bounds[p], bounds[p + 1], guesses[p]);
            return true;
        });
    runSideBySide(jobs);
    if (!firstDecoded)
        return false;

    std::vector<Guess*> met;
    std::optional<std::uint64_t> endsInGuess; // where the last MCU ends, when a guess holds it
    for (std::size_t p = 1; p < parts && path.mcu < mcus; ++p) {
        Guess& guess = guesses[p];
        // The path up to the guess's first MCU, then MCU by MCU until it
        // begins one where the guess began one.
        if (!guess.starts.empty() && !followPath(picture, path, mcus, guess.starts.front(), target))
            return false;
        for (;;) {
            const std::uint64_t at = path.reader.position();
            const auto found = std::lower_bound(guess.starts.begin(), guess.starts.end(), at);
            if (found != guess.starts.end() && *found == at) {
                guess.first = std::size_t(found - guess.starts.begin());
                guess.used = std::size_t(std::min<std::uint64_t>(guess.starts.size() - guess.first, mcus - path.mcu));
                guess.mcu = path.mcu;
                for (int c = 0; c < 3; ++c)
                    guess.offsets[c] = std::int64_t(path.predictions[c]) - guess.predictions[guess.first][std::size_t(c)];
                const bool whole = guess.first + guess.used == guess.starts.size();
                if (whole && guess.failed && path.mcu + guess.used < mcus)
                    return false; // the code that is none lies on the path
                path.mcu += guess.used;
                if (whole) {
                    path.reader = guess.end.reader;
                    for (int c = 0; c < 3; ++c) {
                        const std::int64_t moved = guess.end.predictions[c] + guess.offsets[c];
                        if (moved > INT_MAX || moved < INT_MIN)
                            return false;
                        path.predictions[c] = int(moved);
                    }
                } else {
                    // The picture ends inside the guess.
                    endsInGuess = guess.starts[guess.first + guess.used];
                }
                met.push_back(&guess);
                break;
            }
            if (found == guess.starts.end() || path.mcu >= mcus) {
                // Met nowhere: the path decodes the stretch itself.
                if (!followPath(picture, path, mcus, std::uint64_t(bounds[p + 1]) * 8, target))
                    return false;
                break;
            }
            if (!followPath(picture, path, path.mcu + 1, UINT64_MAX, target))
                return false;
        }
    }
    if (path.mcu < mcus && !followPath(picture, path, mcus, UINT64_MAX, target))
        return false;
    if (path.mcu != mcus || endsInGuess.value_or(path.reader.position()) > std::uint64_t(picture.dataBytes) * 8)
        return false;

    // The met guesses' MCUs written in `parts` even shares.
    std::vector<std::pair<const Guess*, std::size_t>> runs; // a guess, and the MCUs of all before it
    std::size_t total = 0;
    for (const Guess* guess : met) {
        runs.emplace_back(guess, total);
        total += guess->used;
    }
    std::vector<std::function<bool()>> writes;
    for (std::size_t p = 0; p < parts && total > 0; ++p)
        writes.push_back([&, p] {
            const std::size_t from = p * total / parts, to = (p + 1) * total / parts;
            bool written = true;
            for (const auto& [guess, before] : runs) {
                const std::size_t first = std::max(from, before), last = std::min(to, before + guess->used);
                if (first < last)
                    written = writeGuess(picture, *guess, first - before, last - before, target) && written;
            }
            return written;
        });
    return runSideBySide(writes);
}

} // namespace

std::shared_ptr<NSBitmapImageRep> decodeEighthJPEG(Bytes bytes, const JPEGStructure& structure, int parts,
                                                   std::size_t leastStretch)
{
#if !defined(__x86_64__)
    return nullptr;
#endif
    if (const char* noSIMD = std::getenv("JSIMD_FORCENONE"); noSIMD && std::strcmp(noSIMD, "1") == 0)
        return nullptr;
    Picture picture;
    if (!readPicture(bytes, structure, picture))
        return nullptr;
    BitmapLayout layout;
    layout.pixelsWide = picture.outputWide;
    layout.pixelsHigh = picture.outputHigh;
    layout.samplesPerPixel = picture.layout == Layout::Grey ? 1 : 3;
    layout.bitsPerSample = 8;
    layout.colorSpaceName = picture.layout == Layout::Grey ? NSCalibratedWhiteColorSpace : NSCalibratedRGBColorSpace;
    auto bitmap = BitmapAccess::make(layout, true);
    if (!bitmap)
        return nullptr;
    const Target target { bitmap->bitmapData(), bitmap->bytesPerRow() };
    bool decoded = false;
    if (picture.restartInterval > 0) {
        // Parts of whole intervals, each of leastStretch bytes or more.
        const std::size_t intervals = picture.intervals.size();
        const std::size_t worth = std::max<std::size_t>(1, picture.dataBytes / std::max<std::size_t>(leastStretch, 1));
        const std::size_t count = std::clamp<std::size_t>(std::size_t(std::max(parts, 1)), 1, std::min(intervals, worth));
        std::vector<std::function<bool()>> jobs;
        for (std::size_t p = 0; p < count; ++p)
            jobs.push_back([&, p] {
                return decodeIntervals(picture, p * intervals / count, (p + 1) * intervals / count, target);
            });
        decoded = runSideBySide(jobs);
    } else if (const std::size_t stretches = std::size_t(std::max(parts, 1)); stretches > 1
               && picture.dataBytes >= stretches * std::max<std::size_t>(leastStretch, 1)) {
        decoded = decodeStretches(picture, stretches, target);
    } else {
        Path path { BitReader(picture.data.get(), 0), {}, 0 };
        decoded = followPath(picture, path, mcusOf(picture), UINT64_MAX, target) && path.mcu == mcusOf(picture);
    }
    return decoded ? bitmap : nullptr;
}

} // namespace welmo::detail
