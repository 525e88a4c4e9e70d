#pragma once
// The picture kinds of RTF's \pict group and the files they stand for. RTF
// holds some kinds without the header their files start with: a Windows
// metafile without its placeable header, a device-independent bitmap without
// its BITMAPFILEHEADER, a QuickDraw picture without the 512-byte header of a
// PICT file. As attachments they are kept as files a viewer opens, and are
// unwrapped again when written back as \pict.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace welmo {

// \pngblip, \jpegblip, \emfblip, \wmetafileN, \dibitmapN, \macpict.
enum class RTFPictureKind : std::uint8_t { PNG, JPEG, EMF, WMF, DIB, PICT };

// The sizes a \pict group states beside its data.
struct RTFPictureSize {
    std::int32_t width = 0;      // \picw: pixels; 0.01 mm for WMF and EMF
    std::int32_t height = 0;     // \pich
    std::int32_t goalWidth = 0;  // \picwgoal: twips
    std::int32_t goalHeight = 0; // \pichgoal
};

// Whether picw and pich count 0.01 mm (metafiles) rather than pixels.
constexpr bool isMetafilePicture(RTFPictureKind kind) { return kind == RTFPictureKind::WMF || kind == RTFPictureKind::EMF; }

// The file a \pict group's data stands for; nullopt when the data is not of
// the kind's form. PNG, JPEG and EMF: the data as it is. WMF: a placeable
// header before the data, its bounds the metafile's own window (or the goal
// size in twips) and its units per inch those that make the goal size (or
// picw in 0.01 mm); without any size the data as it is. DIB: a 14-byte
// BITMAPFILEHEADER before the data. PICT: 512 zero bytes before the data.
//   DIB, 40-byte header + 4 bytes of bits      => "BM", size 58, bits at 54, then the data
//   PICT, 11 02 ... 11 01 ...                   => 512 zero bytes, then the data
//   PNG, bytes that are no PNG                  => nullopt
std::optional<std::vector<std::uint8_t>> pictureFileOfRTFData(RTFPictureKind kind, std::span<const std::uint8_t> data,
                                                              const RTFPictureSize& size);

// A picture file in the form a \pict group holds.
struct RTFPictureData {
    RTFPictureKind kind = RTFPictureKind::PNG;
    std::vector<std::uint8_t> data;
    // picw and pich as the kind counts them; 0 when the file does not say
    // (a metafile without placeable header).
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The \pict form of a picture file, the reverse of pictureFileOfRTFData:
// headers that RTF leaves out are taken off (a BMP's bits that do not follow
// its colour table directly are moved up). nullopt for files no \pict kind
// holds (TIFF, GIF, PDF, unknown bytes).
//   a BMP file         => DIB, the bytes after the 14-byte header
//   a PICT file        => PICT, the bytes after the 512-byte header
//   "GIF89a..."        => nullopt
std::optional<RTFPictureData> rtfDataOfPictureFile(std::span<const std::uint8_t> file);

} // namespace welmo
