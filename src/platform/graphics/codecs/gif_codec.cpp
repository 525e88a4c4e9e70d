// GIF on giflib: every frame, composed on the logical screen as a viewer
// shows it (disposal methods honoured; "background" disposal clears to
// transparent). Frames come out as 8-bit RGB, or RGBA when any frame has a
// transparent colour or leaves part of the screen uncovered.

#include "codecs.hpp"
#include "../pixels.hpp"
#include "../row_reduction.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace welmo::detail {

namespace {

struct ReadState {
    Bytes bytes;
    std::size_t position = 0;
};

int readData(GifFileType* gif, GifByteType* target, int length)
{
    auto* state = static_cast<ReadState*>(gif->UserData);
    if (length <= 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(std::size_t(length), state->bytes.size() - state->position);
    std::memcpy(target, state->bytes.data() + state->position, count);
    state->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct Frame {
    int left, top, width, height;
    GraphicsControlBlock control;
};

// The canvas as RGBA, straight and premultiplied alike (alpha is 0 or 255).
using Canvas = std::vector<std::uint8_t>;

// Draws one row of a frame's colour indexes onto the canvas.
void drawRow(Canvas& canvas, int canvasWidth, int canvasHeight, const Frame& frame, int y, const GifByteType* indexes,
             const ColorMapObject* map)
{
    const int cy = frame.top + y;
    if (cy < 0 || cy >= canvasHeight)
        return;
    std::uint8_t* out = canvas.data() + std::size_t(cy) * std::size_t(canvasWidth) * 4;
    for (int x = 0; x < frame.width; ++x) {
        const int cx = frame.left + x;
        const int index = indexes[x];
        if (cx < 0 || cx >= canvasWidth || index == frame.control.TransparentColor || index >= map->ColorCount)
            continue;
        const GifColorType colour = map->Colors[index];
        std::uint8_t* pixel = out + std::size_t(cx) * 4;
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
    }
}

void clearRect(Canvas& canvas, int canvasWidth, int canvasHeight, const Frame& frame)
{
    const int x0 = std::clamp(frame.left, 0, canvasWidth), x1 = std::clamp(frame.left + frame.width, 0, canvasWidth);
    const int y0 = std::clamp(frame.top, 0, canvasHeight), y1 = std::clamp(frame.top + frame.height, 0, canvasHeight);
    for (int y = y0; y < y1; ++y)
        std::memset(canvas.data() + (std::size_t(y) * canvasWidth + x0) * 4, 0, std::size_t(x1 - x0) * 4);
}

// Reads the frame's rows (in interlaced order when so stored) and draws each
// as it comes: only one row of indexes is ever held, whatever the frame
// claims its size to be.
bool drawFrame(GifFileType* gif, const Frame& frame, bool interlaced, Canvas& canvas, int canvasWidth,
               int canvasHeight, const ColorMapObject* map)
{
    std::vector<GifByteType> row(std::size_t(frame.width));
    const auto readRow = [&](int y) {
        if (DGifGetLine(gif, row.data(), frame.width) != GIF_OK)
            return false;
        drawRow(canvas, canvasWidth, canvasHeight, frame, y, row.data(), map);
        return true;
    };
    if (interlaced) {
        constexpr int starts[] = { 0, 4, 2, 1 };
        constexpr int steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < frame.height; y += steps[pass])
                if (!readRow(y))
                    return false;
        return true;
    }
    for (int y = 0; y < frame.height; ++y)
        if (!readRow(y))
            return false;
    return true;
}

bool skipIndexes(GifFileType* gif)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK)
        return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK)
            return false;
    return true;
}

} // namespace

bool sniffGIF(Bytes bytes)
{
    return bytes.size() >= 6 && std::memcmp(bytes.data(), "GIF8", 4) == 0 && (bytes[4] == '7' || bytes[4] == '9')
        && bytes[5] == 'a';
}

namespace {

// What a frame's reader did with the frame's indexes: read them, left them
// to be skipped, or stopped the walk (they failed, or nothing more is wanted).
enum class FrameRead { Read, Skip, Stop };

// What the records of a file said: how many frames, and whether the
// pictures need alpha (a transparent colour, a first frame that leaves part
// of the screen uncovered, or a frame disposed to the background).
struct FrameWalk {
    int frames = 0;
    bool alpha = false;
};

// Walks the records, handing each frame (its placement, its control, its
// colour map) to readFrame, which reads its indexes or leaves them to be
// skipped. Stops at the end, at damage, when readFrame stops, or at the limit.
template <typename ReadFrame>
FrameWalk walkFrames(GifFileType* gif, int width, int height, std::uint64_t frameLimit, ReadFrame&& readFrame)
{
    FrameWalk walk;
    GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
    bool done = false;
    while (!done) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK)
            break;
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) != GIF_OK) {
                done = true;
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4)
                DGifExtensionToGCB(extension[0], extension + 1, &control);
            while (extension && !done)
                if (DGifGetExtensionNext(gif, &extension) != GIF_OK)
                    done = true;
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                done = true;
                break;
            }
            const GifImageDesc desc = gif->Image;
            const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
            if (!map || desc.Width <= 0 || desc.Height <= 0) {
                done = true;
                break;
            }
            const Frame frame { desc.Left, desc.Top, desc.Width, desc.Height, control };
            const FrameRead read = readFrame(frame, bool(desc.Interlace), map, walk.frames);
            if (read == FrameRead::Stop || (read == FrameRead::Skip && !skipIndexes(gif))) {
                done = true;
                break;
            }
            const bool covers = desc.Left <= 0 && desc.Top <= 0 && desc.Left + desc.Width >= width
                && desc.Top + desc.Height >= height;
            walk.alpha = walk.alpha || control.TransparentColor != NO_TRANSPARENT_COLOR || (walk.frames == 0 && !covers)
                || control.DisposalMode == DISPOSE_BACKGROUND;
            control = { DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR };
            ++walk.frames;
            if (std::uint64_t(walk.frames) >= frameLimit)
                done = true;
            break;
        }
        case TERMINATE_RECORD_TYPE:
        default:
            done = true;
            break;
        }
    }
    return walk;
}

// A file opened, its screen checked: the limits readGIF holds it to.
struct Opened {
    std::unique_ptr<GifFileType, GifCloser> gif;
    int width = 0, height = 0;
    std::uint64_t frameBytes = 0, frameLimit = 0;
};

bool openGIF(ReadState& state, Opened& opened)
{
    int error = 0;
    opened.gif.reset(DGifOpen(&state, readData, &error));
    if (!opened.gif)
        return false;
    const int width = opened.gif->SWidth, height = opened.gif->SHeight;
    if (width <= 0 || height <= 0)
        return false;
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxBitmapPixels)
        return refuseSize(std::uint64_t(width), std::uint64_t(height));
    // An LZW code takes 3 bits at least and spells 4096 pixels at most: a
    // screen larger than the whole file could ever fill is no picture.
    constexpr std::uint64_t kMostPixelsPerByte = 4096 * 8 / 3;
    if (std::uint64_t(width) * std::uint64_t(height) > kMostPixelsPerByte * state.bytes.size())
        return false;
    opened.frameBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (opened.frameBytes > kMaxBitmapBytes)
        return refuseSize(std::uint64_t(width), std::uint64_t(height));
    opened.frameLimit = kMaxBitmapBytes / opened.frameBytes;
    opened.width = width;
    opened.height = height;
    return true;
}

BitmapLayout layoutOf(int width, int height, bool alpha)
{
    BitmapLayout layout;
    layout.pixelsWide = width;
    layout.pixelsHigh = height;
    layout.samplesPerPixel = alpha ? 4 : 3;
    layout.hasAlpha = alpha;
    layout.colorSpaceName = NSCalibratedRGBColorSpace;
    return layout;
}

} // namespace

BitmapList readGIF(Bytes bytes, ReadMode mode, int page)
{
    if (!sniffGIF(bytes))
        return {};
    ReadState state { bytes, 0 };
    Opened opened;
    if (!openGIF(state, opened))
        return {};
    const int width = opened.width, height = opened.height;

    const bool decode = mode == ReadMode::Pixels;
    // The canvas is made at the first frame, so that a screen size alone
    // (all a damaged file may hold) costs nothing.
    Canvas canvas, previous;
    std::vector<Canvas> snapshots;
    std::optional<Frame> last;
    const FrameWalk walk = walkFrames(opened.gif.get(), width, height, opened.frameLimit,
                                      [&](const Frame& frame, bool interlaced, const ColorMapObject* map, int index) {
        const bool wanted = page < 0 || index <= page;
        if (!decode || !wanted)
            return FrameRead::Skip;
        if (canvas.empty())
            canvas.assign(std::size_t(opened.frameBytes), 0);
        // The former frame's disposal happens before this one is drawn.
        if (last && last->control.DisposalMode == DISPOSE_BACKGROUND)
            clearRect(canvas, width, height, *last);
        else if (last && last->control.DisposalMode == DISPOSE_PREVIOUS && !previous.empty())
            canvas = previous;
        if (frame.control.DisposalMode == DISPOSE_PREVIOUS)
            previous = canvas;
        if (!drawFrame(opened.gif.get(), frame, interlaced, canvas, width, height, map))
            return FrameRead::Stop;
        if (page < 0 || index == page)
            snapshots.push_back(canvas);
        last = frame;
        return FrameRead::Read;
    });

    const BitmapLayout layout = layoutOf(width, height, walk.alpha);
    BitmapList bitmaps;
    if (!decode) {
        for (int i = 0; i < walk.frames; ++i)
            if (page < 0 || i == page)
                bitmaps.push_back(BitmapAccess::make(layout, false));
        return bitmaps;
    }
    for (const Canvas& snapshot : snapshots) {
        auto bitmap = BitmapAccess::make(layout, true);
        if (!bitmap)
            return {};
        std::uint8_t* out = bitmap->bitmapData();
        if (walk.alpha) {
            std::memcpy(out, snapshot.data(), snapshot.size());
        } else {
            const std::size_t pixels = std::size_t(width) * std::size_t(height);
            for (std::size_t i = 0; i < pixels; ++i)
                std::memcpy(out + i * 3, snapshot.data() + i * 4, 3);
        }
        bitmaps.push_back(std::move(bitmap));
    }
    return bitmaps;
}

ReducedBitmap readReducedGIF(Bytes bytes, int page, const ReductionWanted& wanted)
{
    const int largest = wanted.largest;
    // The first frame alone is drawn on a clear screen; later ones compose
    // on the frames before them, and decode whole.
    if (page > 0 || largest < 2 || !sniffGIF(bytes))
        return {};
    ReadState state { bytes, 0 };
    Opened opened;
    if (!openGIF(state, opened))
        return {};
    const int width = opened.width, height = opened.height;
    const int denominator = std::min(largest, RowReduction::kLargestFactor);
    const int reducedWide = (width + denominator - 1) / denominator, reducedHigh = (height + denominator - 1) / denominator;
    // Averaged as RGBA: whether the picture keeps its alpha is known only at
    // the end of the file.
    auto averaged = BitmapAccess::make(layoutOf(reducedWide, reducedHigh, true), true);
    if (!averaged)
        return {};
    bool drawn = false;
    const FrameWalk walk = walkFrames(opened.gif.get(), width, height, opened.frameLimit,
                                      [&](const Frame& frame, bool interlaced, const ColorMapObject* map, int index) {
        if (index > 0)
            return FrameRead::Skip;
        // Interlaced rows come out of order: those decode whole.
        if (interlaced)
            return FrameRead::Stop;
        // One row of the screen at a time, clear or with the frame's row
        // drawn on it, as the frame's rows come in the file.
        RowReduction reduction(*averaged, width, height, denominator);
        Canvas row(std::size_t(width) * 4);
        std::vector<GifByteType> indexes(std::size_t(frame.width));
        int y = 0;
        const auto addClearRowsTo = [&](int end) {
            std::fill(row.begin(), row.end(), 0);
            for (; y < std::min(end, height); ++y)
                reduction.addRow(row.data());
        };
        addClearRowsTo(frame.top);
        Frame placed = frame;
        placed.top = 0;
        for (int frameRow = 0; frameRow < frame.height; ++frameRow) {
            if (DGifGetLine(opened.gif.get(), indexes.data(), frame.width) != GIF_OK)
                return FrameRead::Stop;
            if (frame.top + frameRow != y || y >= height)
                continue;
            std::fill(row.begin(), row.end(), 0);
            drawRow(row, width, 1, placed, 0, indexes.data(), map);
            reduction.addRow(row.data());
            ++y;
        }
        addClearRowsTo(height);
        drawn = reduction.finish() == reducedHigh;
        return FrameRead::Read;
    });
    if (!drawn)
        return {};
    if (walk.alpha)
        return { std::move(averaged), denominator };
    auto bitmap = BitmapAccess::make(layoutOf(reducedWide, reducedHigh, false), true);
    if (!bitmap)
        return {};
    for (int y = 0; y < reducedHigh; ++y) {
        const std::uint8_t* in = averaged->bitmapData() + std::ptrdiff_t(y) * averaged->bytesPerRow();
        std::uint8_t* out = bitmap->bitmapData() + std::ptrdiff_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < reducedWide; ++x)
            std::memcpy(out + x * 3, in + x * 4, 3);
    }
    return { std::move(bitmap), denominator };
}

std::optional<bool> gifHoldsPicture(Bytes bytes, int page)
{
    if (page < 0 || !sniffGIF(bytes))
        return false;
    ReadState state { bytes, 0 };
    Opened opened;
    if (!openGIF(state, opened))
        return false;
    // The frames up to the page read completely (their indexes, one row at
    // a time), as readGIF needs them.
    bool complete = false;
    walkFrames(opened.gif.get(), opened.width, opened.height, opened.frameLimit,
               [&](const Frame& frame, bool, const ColorMapObject*, int index) {
        if (index > page)
            return FrameRead::Skip;
        std::vector<GifByteType> row(std::size_t(frame.width));
        for (int y = 0; y < frame.height; ++y)
            if (DGifGetLine(opened.gif.get(), row.data(), frame.width) != GIF_OK)
                return FrameRead::Stop;
        complete = index == page;
        return index == page ? FrameRead::Stop : FrameRead::Read;
    });
    return complete;
}

// Writing.

namespace {

int writeData(GifFileType* gif, const GifByteType* bytes, int length)
{
    auto* sink = static_cast<ByteSink*>(gif->UserData);
    sink->write(bytes, std::size_t(std::max(length, 0)));
    return sink->failed() ? 0 : length;
}

struct EncoderCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct MapFree {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

} // namespace

NSData writeGIF(const NSBitmapImageRep& bitmap)
{
    const int width = bitmap.pixelsWide(), height = bitmap.pixelsHigh();
    if (!bitmap.bitmapData() || width > 65535 || height > 65535)
        return nullptr;
    RowSource source(bitmap, RowFormat { ColourModel::RGB, bitmap.hasAlpha(), 8, true });
    const int samples = bitmap.hasAlpha() ? 4 : 3;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indexes(pixels);
    std::vector<bool> clear(pixels, false);
    bool anyClear = false;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = source.row(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            red[i] = row[x * samples], green[i] = row[x * samples + 1], blue[i] = row[x * samples + 2];
            if (samples == 4 && row[x * samples + 3] < 128)
                clear[i] = true, anyClear = true;
        }
    }
    // An exact palette when the colours fit; else giflib's median cut.
    const int capacity = anyClear ? 255 : 256;
    std::vector<GifColorType> palette;
    std::unordered_map<std::uint32_t, int> known;
    bool exact = true;
    for (std::size_t i = 0; i < pixels && exact; ++i) {
        if (clear[i])
            continue;
        const std::uint32_t key = std::uint32_t(red[i]) << 16 | std::uint32_t(green[i]) << 8 | blue[i];
        auto [entry, added] = known.try_emplace(key, static_cast<int>(palette.size()));
        if (added) {
            if (int(palette.size()) == capacity) {
                exact = false;
                break;
            }
            palette.push_back({ red[i], green[i], blue[i] });
        }
        indexes[i] = static_cast<GifByteType>(entry->second);
    }
    if (!exact) {
        int count = capacity;
        palette.assign(256, GifColorType {});
        if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &count, red.data(),
                              green.data(), blue.data(), indexes.data(), palette.data())
            != GIF_OK)
            return nullptr;
        palette.resize(std::size_t(count));
    }
    int transparent = NO_TRANSPARENT_COLOR;
    if (anyClear) {
        transparent = static_cast<int>(palette.size());
        palette.push_back({ 0, 0, 0 });
        for (std::size_t i = 0; i < pixels; ++i)
            if (clear[i])
                indexes[i] = static_cast<GifByteType>(transparent);
    }
    int mapSize = 2;
    while (mapSize < int(palette.size()))
        mapSize *= 2;
    palette.resize(std::size_t(mapSize), GifColorType {});
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(mapSize, palette.data()));
    if (!map)
        return nullptr;

    ByteSink sink;
    int error = 0;
    {
        std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&sink, writeData, &error));
        if (!gif)
            return nullptr;
        EGifSetGifVersion(gif.get(), true);
        if (EGifPutScreenDesc(gif.get(), width, height, GifBitSize(mapSize), 0, map.get()) != GIF_OK)
            return nullptr;
        if (transparent != NO_TRANSPARENT_COLOR) {
            const GraphicsControlBlock control { DISPOSAL_UNSPECIFIED, false, 0, transparent };
            GifByteType extension[4];
            const std::size_t length = EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK)
                return nullptr;
        }
        if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) != GIF_OK)
            return nullptr;
        for (int y = 0; y < height; ++y)
            if (EGifPutLine(gif.get(), indexes.data() + std::size_t(y) * width, width) != GIF_OK)
                return nullptr;
        GifFileType* raw = gif.release();
        if (EGifCloseFile(raw, &error) != GIF_OK)
            return nullptr;
    }
    return sink.take();
}

} // namespace welmo::detail
