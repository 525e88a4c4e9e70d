#pragma once
// Fonts and single-style text: measured and drawn with Pango over cairo and
// fontconfig, one point a pixel (72 dpi).

#include "welmo/platform/foundation/geometry.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/drawing.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace welmo {

namespace detail {
struct FontAccess;
} // namespace detail

// A font: a family from fontconfig and a size in points. A default-made
// NSFont is nil.
class NSFont {
public:
    NSFont() = default;

    // The system's user-interface font (fontconfig's "sans-serif"); a size
    // of 0 or less, or not finite, takes the default size 12.
    //   12 => "DejaVu Sans" 12 (on a system where that is the sans-serif font)
    static NSFont systemFontOfSize(float size);

    bool isNil() const { return !m_font; }
    float pointSize() const;
    // The family fontconfig chose, as "DejaVu Sans"; nil for a nil font.
    NSString familyName() const;

private:
    friend struct detail::FontAccess;
    struct Font;
    std::shared_ptr<const Font> m_font;
};

// The attribute names of text attributes, and the attributes themselves:
// what is not given takes its default (the system font of size 12, black).
inline constexpr std::u16string_view NSFontAttributeName = u"NSFont";
inline constexpr std::u16string_view NSForegroundColorAttributeName = u"NSColor";

struct TextAttributes {
    std::optional<NSFont> font;            // NSFontAttributeName
    std::optional<NSColor> foregroundColor; // NSForegroundColorAttributeName
};

// The size in points the text takes in one style: its width, and its lines'
// height. Line feeds start new lines. nil and empty text measure 0 × 0.
//   "Title" (12 pt) => about (29, 14); longer text is wider
NSSize sizeWithAttributes(const NSString& text, const TextAttributes& attributes);

// Draws the text in the current context (source-over) in the rectangle of
// its size at point: the point is its lower-left corner, or its top-left in
// a flipped context, and the text stands upright on the page either way.
void drawAtPoint(const NSString& text, NSPoint point, const TextAttributes& attributes);

} // namespace welmo
