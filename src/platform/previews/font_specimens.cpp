#include "welmo/platform/previews/font_specimens.hpp"
#include "preview_pango.hpp"

#include "picture_surfaces.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace welmo {

namespace {

// What a cairo font face made from bytes keeps alive: freed when cairo lets
// the face go, which may be after the specimen is drawn.
struct LoadedFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<std::uint8_t> bytes;
    ~LoadedFont()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

const cairo_user_data_key_t kLoadedFontKey {};

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Whether the glyph of the character loads.
bool loads(FT_Face face, FT_ULong character)
{
    const FT_UInt glyph = FT_Get_Char_Index(face, character);
    return glyph != 0 && FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0;
}

std::shared_ptr<NSBitmapImageRep> fail(FontSpecimenFailure* failure, FontSpecimenFailure why)
{
    if (failure)
        *failure = why;
    return nullptr;
}

} // namespace

bool isFontFileData(std::span<const std::uint8_t> bytes)
{
    static constexpr std::string_view kSignatures[] = {
        std::string_view("\0\1\0\0", 4), "OTTO", "true", "typ1", "ttcf", "wOFF", "wOF2",
        "%!PS-AdobeFont", "%!FontType1", "\x01" "fcp",
    };
    if (startsWith(bytes, "\x80\x01") && bytes.size() > 6) // PFB: a segment header, then PFA's text
        return startsWith(bytes.subspan(6), "%!PS-AdobeFont") || startsWith(bytes.subspan(6), "%!FontType1");
    return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                       [&](std::string_view signature) { return startsWith(bytes, signature); });
}

std::shared_ptr<NSBitmapImageRep> drawFontSpecimen(std::span<const std::uint8_t> bytes, NSSize box,
                                                   FontSpecimenFailure* failure, std::string* familyName)
{
    if (failure)
        *failure = FontSpecimenFailure::None;
    if (!isFontFileData(bytes))
        return fail(failure, FontSpecimenFailure::NotAFont);
    if (bytes.size() > kMaxFontFileBytes)
        return fail(failure, FontSpecimenFailure::TooLarge);
    const int side = int(std::min(std::min(box.width, box.height), 4096.0f));
    if (side < 1)
        return nullptr;

    auto font = std::make_unique<LoadedFont>();
    font->bytes.assign(bytes.begin(), bytes.end());
    if (FT_Init_FreeType(&font->library) != 0)
        return fail(failure, FontSpecimenFailure::Damaged);
    if (FT_New_Memory_Face(font->library, font->bytes.data(), FT_Long(font->bytes.size()), 0, &font->face) != 0)
        return fail(failure, FontSpecimenFailure::Damaged);
    FT_Face face = font->face;
    if (FT_IS_SCALABLE(face)) {
        if (FT_Set_Char_Size(face, 0, 64 * 64, 72, 72) != 0)
            return fail(failure, FontSpecimenFailure::Damaged);
    } else if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) {
        return fail(failure, FontSpecimenFailure::Damaged);
    }
    const bool upper = loads(face, 'A'), lower = loads(face, 'a');
    if (!upper && !lower)
        return fail(failure, FontSpecimenFailure::NoGlyphs);
    std::string family = face->family_name ? face->family_name : "";
    if (!g_utf8_validate(family.data(), gssize(family.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(family.data(), gssize(family.size()));
        family = valid;
        g_free(valid);
    }
    if (familyName)
        *familyName = family;

    cairo_font_face_t* fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    if (cairo_font_face_status(fontFace) != CAIRO_STATUS_SUCCESS
        || cairo_font_face_set_user_data(fontFace, &kLoadedFontKey, font.get(),
                                         [](void* loaded) { delete static_cast<LoadedFont*>(loaded); })
            != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(fontFace);
        return fail(failure, FontSpecimenFailure::Damaged);
    }
    font.release(); // the face's now

    const SurfaceRef surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side));
    cairo_t* context = cairo_create(surface.get());
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_set_source_rgb(context, 0, 0, 0);

    // "Aa" as large as fits the upper three quarters.
    const char* sample = upper && lower ? "Aa" : upper ? "A" : "a";
    cairo_set_font_face(context, fontFace);
    cairo_set_font_size(context, side * 0.5);
    cairo_text_extents_t extents {};
    cairo_text_extents(context, sample, &extents);
    if (extents.width > 0 && extents.height > 0) {
        const double fit = std::min(side * 0.9 / extents.width, side * 0.6 / extents.height);
        cairo_set_font_size(context, side * 0.5 * std::min(fit, 4.0));
        cairo_text_extents(context, sample, &extents);
    }
    cairo_move_to(context, (side - extents.width) / 2 - extents.x_bearing,
                  side * 0.4 - (extents.height / 2 + extents.y_bearing));
    cairo_show_text(context, sample);

    // The family's name in the desktop's own sans, readable whatever the font.
    if (!family.empty() && detail::previewPango()) {
        PangoLayout* layout = detail::previewPango()->pango_cairo_create_layout(context);
        PangoFontDescription* description = detail::previewPango()->pango_font_description_from_string("Sans");
        detail::previewPango()->pango_font_description_set_absolute_size(description, std::max(1.0, side / 11.0) * PANGO_SCALE);
        detail::previewPango()->pango_layout_set_font_description(layout, description);
        detail::previewPango()->pango_font_description_free(description);
        detail::previewPango()->pango_layout_set_text(layout, family.data(), int(std::min<std::size_t>(family.size(), 200)));
        detail::previewPango()->pango_layout_set_width(layout, int(side * 0.94 * PANGO_SCALE));
        detail::previewPango()->pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        detail::previewPango()->pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        int wide = 0, high = 0;
        detail::previewPango()->pango_layout_get_pixel_size(layout, &wide, &high);
        cairo_set_source_rgb(context, 0.25, 0.25, 0.25);
        cairo_move_to(context, side * 0.03, side * 0.92 - high);
        detail::previewPango()->pango_cairo_show_layout(context, layout);
        g_object_unref(layout);
    }
    cairo_destroy(context);
    cairo_font_face_destroy(fontFace);
    return bitmapOfSurface(surface.get());
}

} // namespace welmo
