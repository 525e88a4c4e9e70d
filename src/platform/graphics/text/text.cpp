#include "welmo/platform/graphics/text.hpp"

#include "../drawing/drawing_internal.hpp"

#include "../libraries/libraries.hpp"

#include <cmath>

namespace welmo {

namespace {

constexpr float kDefaultSize = 12;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Only descriptions Pango made are freed, so Pango is open.
struct DescriptionFree {
    void operator()(PangoFontDescription* description) const
    {
        libraries::pango()->pango_font_description_free(description);
    }
};
using FontDescription = std::unique_ptr<PangoFontDescription, DescriptionFree>;

} // namespace

struct NSFont::Font {
    FontDescription description;
    float size = kDefaultSize;
    NSString family;
};

namespace detail {

struct FontAccess {
    static const PangoFontDescription* descriptionOf(const NSFont& font)
    {
        return font.m_font ? font.m_font->description.get() : nullptr;
    }
};

} // namespace detail

namespace {

// This thread's Pango context for measuring, at 72 dpi (Pango is open).
PangoContext* measuringContext()
{
    thread_local std::unique_ptr<PangoContext, GObjectDeleter> context = [] {
        PangoFontMap* map = libraries::pango()->pango_cairo_font_map_get_default();
        std::unique_ptr<PangoContext, GObjectDeleter> made(libraries::pango()->pango_font_map_create_context(map));
        libraries::pango()->pango_cairo_context_set_resolution(made.get(), 72);
        return made;
    }();
    return context.get();
}

// A layout of the text (Pango is open).
std::unique_ptr<PangoLayout, GObjectDeleter> layoutOf(PangoContext* context, const NSString& text,
                                                      const TextAttributes& attributes)
{
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(libraries::pango()->pango_layout_new(context));
    const NSFont font = attributes.font && !attributes.font->isNil() ? *attributes.font
                                                                     : NSFont::systemFontOfSize(kDefaultSize);
    libraries::pango()->pango_layout_set_font_description(layout.get(), detail::FontAccess::descriptionOf(font));
    const std::string utf8 = toUTF8(text.view());
    libraries::pango()->pango_layout_set_text(layout.get(), utf8.data(), int(utf8.size()));
    return layout;
}

NSSize extentsOf(PangoLayout* layout)
{
    PangoRectangle logical {};
    libraries::pango()->pango_layout_get_extents(layout, nullptr, &logical);
    return { float(logical.width) / PANGO_SCALE, float(logical.height) / PANGO_SCALE };
}

} // namespace

NSFont NSFont::systemFontOfSize(float size)
{
    if (!std::isfinite(size) || size <= 0)
        size = kDefaultSize;
    auto font = std::make_shared<Font>();
    font->size = size;
    NSFont result;
    result.m_font = font;
    // Without Pango a font has its size and no family.
    const libraries::Pango* pango = libraries::pango();
    if (!pango)
        return result;
    font->description.reset(pango->pango_font_description_new());
    pango->pango_font_description_set_family(font->description.get(), "sans-serif");
    pango->pango_font_description_set_absolute_size(font->description.get(), double(size) * PANGO_SCALE);
    PangoContext* context = measuringContext();
    std::unique_ptr<PangoFont, GObjectDeleter> loaded(
        pango->pango_font_map_load_font(pango->pango_context_get_font_map(context), context, font->description.get()));
    if (loaded) {
        const FontDescription chosen(pango->pango_font_describe(loaded.get()));
        if (const char* family = pango->pango_font_description_get_family(chosen.get()))
            font->family = NSString::fromUTF8(family);
    }
    return result;
}

float NSFont::pointSize() const { return m_font ? m_font->size : 0; }
NSString NSFont::familyName() const { return m_font ? m_font->family : NSString(); }

NSSize sizeWithAttributes(const NSString& text, const TextAttributes& attributes)
{
    if (text.isNil() || text.isEmpty() || !libraries::pango())
        return {};
    const auto layout = layoutOf(measuringContext(), text, attributes);
    return extentsOf(layout.get());
}

void drawAtPoint(const NSString& text, NSPoint point, const TextAttributes& attributes)
{
    CGContext* port = detail::currentPort();
    const libraries::Pango* pango = libraries::pango();
    if (!port || !pango || text.isNil() || text.isEmpty() || !std::isfinite(point.x) || !std::isfinite(point.y))
        return;
    cairo_t* cr = port->cr.get();
    cairo_save(cr);
    std::unique_ptr<PangoContext, GObjectDeleter> context(pango->pango_cairo_create_context(cr));
    pango->pango_cairo_context_set_resolution(context.get(), 72);
    const auto layout = layoutOf(context.get(), text, attributes);
    const NSSize size = extentsOf(layout.get());
    double dx = 0, dy = 1;
    cairo_user_to_device_distance(cr, &dx, &dy);
    if (dy < 0) {
        // y upward: the layout's top-left sits at the text's top, drawn
        // with y turned back down so the glyphs stand upright.
        cairo_translate(cr, point.x, double(point.y) + size.height);
        cairo_scale(cr, 1, -1);
    } else {
        cairo_translate(cr, point.x, point.y);
    }
    const NSColor colour = attributes.foregroundColor.value_or(NSColor::blackColor());
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    pango->pango_cairo_update_context(cr, context.get());
    pango->pango_layout_context_changed(layout.get());
    pango->pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

} // namespace welmo
