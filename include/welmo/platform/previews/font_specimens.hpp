#pragma once
// Specimens of font files: "Aa" large in the font, its family name below,
// drawn with FreeType through cairo from the file's bytes. The font is
// never installed: no other program, nor fontconfig, ever sees it.

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/graphics/image_rep.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace welmo {

enum class FontSpecimenFailure : std::uint8_t { None, NotAFont, Damaged, NoGlyphs, TooLarge };

// A font file is this large at most.
inline constexpr std::size_t kMaxFontFileBytes = std::size_t(64) << 20;

// Whether the bytes start as a font file: TrueType (and collections),
// OpenType, WOFF, WOFF2, Type 1 (PFA and PFB) or PCF.
//   "\0\1\0\0..." => true   "wOF2..." => true   "%!PS-AdobeFont-1.0" => true   "%!PS-Adobe-3.0" => false
bool isFontFileData(std::span<const std::uint8_t> bytes);

// The specimen fitted into the box (a square of its smaller side), an 8-bit
// RGB bitmap; nil with the failure set when the bytes are no font FreeType
// reads (Damaged), or when it has neither an 'A' nor an 'a' that loads
// (NoGlyphs). familyName, when given, receives the family's name in UTF-8.
std::shared_ptr<NSBitmapImageRep> drawFontSpecimen(std::span<const std::uint8_t> bytes, NSSize box,
                                                   FontSpecimenFailure* failure = nullptr,
                                                   std::string* familyName = nullptr);

} // namespace welmo
