// The first page of rich text: paragraphs become Pango layouts, one at a
// time, drawn line by line until the next line would pass the bottom margin.

#include "welmo/platform/previews/page_layout.hpp"
#include "preview_pango.hpp"

#include "picture_surfaces.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace welmo {

namespace {

// A page holds no more characters than this, whatever their size: the most
// a single paragraph (a whole file without a line end) hands to Pango.
constexpr std::uint32_t kMaxCharactersPerPage = 20000;
// Pictures decoded for one page at most.
constexpr std::uint32_t kMaxPicturesPerPage = 64;
constexpr float kMinFontSize = 1;
constexpr float kMaxFontSize = 1000;
constexpr float kMinPaperSide = 72;
constexpr float kMaxPaperSide = 14400;
constexpr const char* kDefaultFamily = "Helvetica";

struct CairoDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct AttributeListDeleter {
    void operator()(PangoAttrList* list) const { detail::previewPango()->pango_attr_list_unref(list); }
};
struct LayoutIterDeleter {
    void operator()(PangoLayoutIter* iterator) const { detail::previewPango()->pango_layout_iter_free(iterator); }
};

bool isParagraphEnd(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2029 || unit == u'\f'; }

float finiteOr(double value, float fallback) { return std::isfinite(value) ? float(value) : fallback; }

// Appends one UTF-16 unit sequence as UTF-8; controls other than tabs and
// line separators become spaces, lone surrogates U+FFFD.
void appendUTF8(std::string& out, std::u16string_view units)
{
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        } else if ((c < 0x20 && c != u'\t') || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            c = u' ';
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, std::size_t start, std::size_t end)
{
    attribute->start_index = guint(start);
    attribute->end_index = guint(end);
    detail::previewPango()->pango_attr_list_insert(list, attribute);
}

guint16 colourChannel(std::uint8_t value) { return guint16(value * 257); }

// An attachment on the page: its place in the paragraph's UTF-8 and the
// size it is drawn at.
struct PlacedAttachment {
    std::size_t byteIndex = 0;
    std::uint32_t attachment = 0;
    double width = 0;
    double height = 0;
    SurfaceRef picture;
};

class PageDrawer {
public:
    PageDrawer(const AttributedText& text, const PageGeometry& page, cairo_t* context, PageLayoutStatistics& statistics)
        : m_text(text), m_page(page), m_context(context), m_statistics(statistics),
          m_pango(detail::previewPango()->pango_cairo_create_context(context))
    {
        detail::previewPango()->pango_cairo_context_set_resolution(m_pango.get(), 72);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        detail::previewPango()->pango_cairo_context_set_font_options(m_pango.get(), options);
        cairo_font_options_destroy(options);
        m_y = page.topMargin;
        m_bottom = page.paperSize.height - page.bottomMargin;
        m_contentWidth = page.paperSize.width - page.leftMargin - page.rightMargin;
    }

    void draw()
    {
        const std::u16string_view characters = m_text.characters();
        std::uint32_t start = 0;
        while (start < characters.size() && !m_full) {
            std::uint32_t end = start;
            while (end < characters.size() && !isParagraphEnd(characters[end]))
                ++end;
            const bool pageBreak = end < characters.size() && characters[end] == u'\f';
            drawParagraph(start, end);
            if (pageBreak)
                break;
            start = end + 1;
            if (end < characters.size() && characters[end] == u'\r' && start < characters.size()
                && characters[start] == u'\n')
                ++start;
        }
    }

private:
    void drawParagraph(std::uint32_t start, std::uint32_t end)
    {
        if (m_y >= m_bottom || m_statistics.charactersLaidOut >= kMaxCharactersPerPage) {
            m_full = true;
            return;
        }
        // An empty paragraph still takes a line of its font.
        const TextAttributes& paragraph = m_text.attributesAtIndex(start);
        end = std::min(end, start + (kMaxCharactersPerPage - m_statistics.charactersLaidOut));
        m_statistics.charactersLaidOut += end - start;
        ++m_statistics.paragraphsLaidOut;

        const float spaceBefore = std::clamp(finiteOr(paragraph.spaceBeforeInPoints, 0), 0.0f, 1000.0f);
        const float spaceAfter = std::clamp(finiteOr(paragraph.spaceAfterInPoints, 0), 0.0f, 1000.0f);
        const float left = std::clamp(finiteOr(paragraph.leftIndentInPoints, 0), 0.0f, m_contentWidth * 0.9f);
        const float right = std::clamp(finiteOr(paragraph.rightIndentInPoints, 0), 0.0f, m_contentWidth * 0.9f - left);
        const float width = std::max(1.0f, m_contentWidth - left - right);
        const float firstLine = std::clamp(finiteOr(paragraph.firstLineIndentInPoints, 0), -left, width * 0.9f);
        m_y += spaceBefore;

        std::string utf8;
        std::unique_ptr<PangoAttrList, AttributeListDeleter> attributes(detail::previewPango()->pango_attr_list_new());
        std::vector<PlacedAttachment> placed;
        const std::u16string_view characters = m_text.characters();
        for (std::uint32_t at = start; at < end;) {
            NSRange run {};
            const TextAttributes& attributesHere = m_text.attributesAtIndex(at, &run);
            const std::uint32_t runEnd = std::min<std::uint32_t>(end, run.location + run.length);
            const std::size_t byteStart = utf8.size();
            for (std::uint32_t unit = at; unit < runEnd; ++unit) {
                const std::uint32_t attachment = characters[unit] == kAttachmentCharacter
                    ? m_text.attributesAtIndex(unit).attachmentIndex
                    : kNoAttachment;
                if (attachment != kNoAttachment) {
                    placeAttachment(attachment, utf8, width, attributes.get(), placed);
                    continue;
                }
                const bool pair = characters[unit] >= 0xD800 && characters[unit] <= 0xDBFF && unit + 1 < runEnd
                    && characters[unit + 1] >= 0xDC00 && characters[unit + 1] <= 0xDFFF;
                appendUTF8(utf8, characters.substr(unit, pair ? 2 : 1));
                unit += pair;
            }
            addCharacterAttributes(attributes.get(), attributesHere, byteStart, utf8.size());
            at = std::max(runEnd, at + 1);
        }
        if (utf8.empty()) { // the line an empty paragraph takes, in its font
            utf8 = " ";
            addCharacterAttributes(attributes.get(), paragraph, 0, 1);
        }

        std::unique_ptr<PangoLayout, GObjectDeleter> layout(detail::previewPango()->pango_layout_new(m_pango.get()));
        detail::previewPango()->pango_layout_set_text(layout.get(), utf8.data(), int(utf8.size()));
        detail::previewPango()->pango_layout_set_attributes(layout.get(), attributes.get());
        detail::previewPango()->pango_layout_set_width(layout.get(), int(width * PANGO_SCALE));
        detail::previewPango()->pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        detail::previewPango()->pango_layout_set_indent(layout.get(), int(firstLine * PANGO_SCALE));
        switch (paragraph.alignment) {
        case TextAlignment::Center:
            detail::previewPango()->pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
            break;
        case TextAlignment::Right:
            detail::previewPango()->pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
            break;
        case TextAlignment::Justified:
            detail::previewPango()->pango_layout_set_justify(layout.get(), TRUE);
            [[fallthrough]];
        case TextAlignment::Natural:
        case TextAlignment::Left:
            detail::previewPango()->pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
            break;
        }
        PangoFontDescription* font = fontDescription(paragraph);
        detail::previewPango()->pango_layout_set_font_description(layout.get(), font);
        detail::previewPango()->pango_font_description_free(font);

        drawLines(layout.get(), m_page.leftMargin + left, placed);
        if (!m_full)
            m_y += spaceAfter;
    }

    // Draws the lines that fit, and the pictures on them.
    void drawLines(PangoLayout* layout, double x, const std::vector<PlacedAttachment>& placed)
    {
        std::unique_ptr<PangoLayoutIter, LayoutIterDeleter> lines(detail::previewPango()->pango_layout_get_iter(layout));
        double bottomDrawn = 0;
        int endDrawn = 0;
        do {
            PangoRectangle logical {};
            detail::previewPango()->pango_layout_iter_get_line_extents(lines.get(), nullptr, &logical);
            const double top = m_y + double(logical.y) / PANGO_SCALE;
            const double bottom = top + double(logical.height) / PANGO_SCALE;
            if (bottom > m_bottom + 0.01 && m_statistics.linesLaidOut > 0) {
                m_full = true;
                break;
            }
            ++m_statistics.linesLaidOut;
            PangoLayoutLine* line = detail::previewPango()->pango_layout_iter_get_line_readonly(lines.get());
            const double baseline = m_y + double(detail::previewPango()->pango_layout_iter_get_baseline(lines.get())) / PANGO_SCALE;
            cairo_move_to(m_context, x + double(logical.x) / PANGO_SCALE, baseline);
            detail::previewPango()->pango_cairo_show_layout_line(m_context, line);
            bottomDrawn = bottom;
            endDrawn = line->start_index + line->length;
            for (const PlacedAttachment& attachment : placed) {
                if (int(attachment.byteIndex) < line->start_index || int(attachment.byteIndex) >= endDrawn)
                    continue;
                PangoRectangle position {};
                detail::previewPango()->pango_layout_index_to_pos(layout, int(attachment.byteIndex), &position);
                const double left = x + double(std::min(position.x, position.x + position.width)) / PANGO_SCALE;
                drawPicture(attachment, left, baseline - attachment.height);
            }
        } while (detail::previewPango()->pango_layout_iter_next_line(lines.get()));
        m_y = std::max(m_y, bottomDrawn);
        if (m_y >= m_bottom)
            m_full = true;
    }

    // Appends U+FFFC shaped as the attachment's picture, fitted into the
    // line and the page; nothing for an attachment that is no picture.
    void placeAttachment(std::uint32_t index, std::string& utf8, float lineWidth, PangoAttrList* attributes,
                         std::vector<PlacedAttachment>& placed)
    {
        constexpr std::string_view kReplacement = "\xEF\xBF\xBC";
        if (index >= m_text.attachments().size())
            return;
        if (m_picturesDecoded >= kMaxPicturesPerPage)
            return;
        ++m_picturesDecoded;
        const TextAttachment& attachment = m_text.attachments()[index];
        NSSize pictureSize {};
        SurfaceRef picture = pictureSurfaceOfData(attachment.contents, &pictureSize);
        if (!picture)
            return; // not a picture the codecs read: nothing to show
        NSSize size = attachment.sizeInPoints;
        if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)))
            size = pictureSize;
        const double contentHeight = std::max(1.0f, m_bottom - m_page.topMargin);
        const double fit = std::min({ 1.0, double(lineWidth) / size.width, contentHeight / size.height });
        const std::size_t byteIndex = utf8.size();
        PlacedAttachment place { byteIndex, index, std::max(1.0, size.width * fit), std::max(1.0, size.height * fit),
                                 std::move(picture) };
        PangoRectangle rectangle { 0, -int(place.height * PANGO_SCALE), int(place.width * PANGO_SCALE),
                                   int(place.height * PANGO_SCALE) };
        // Distinct data for each attachment, so that neighbours never merge.
        PangoAttribute* shape = detail::previewPango()->pango_attr_shape_new_with_data(&rectangle, &rectangle,
                                                               reinterpret_cast<gpointer>(std::uintptr_t(index) + 1),
                                                               nullptr, nullptr);
        utf8 += kReplacement;
        insertAttribute(attributes, shape, byteIndex, utf8.size());
        placed.push_back(std::move(place));
    }

    void drawPicture(const PlacedAttachment& place, double x, double y)
    {
        cairo_surface_t* picture = place.picture.get();
        ++m_statistics.picturesDrawn;
        const int wide = cairo_image_surface_get_width(picture);
        const int high = cairo_image_surface_get_height(picture);
        cairo_save(m_context);
        cairo_rectangle(m_context, x, y, place.width, place.height);
        cairo_clip(m_context);
        cairo_translate(m_context, x, y);
        cairo_scale(m_context, place.width / wide, place.height / high);
        cairo_set_source_surface(m_context, picture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(m_context), CAIRO_FILTER_GOOD);
        cairo_paint(m_context);
        cairo_restore(m_context);
    }

    static PangoFontDescription* fontDescription(const TextAttributes& attributes)
    {
        PangoFontDescription* font = detail::previewPango()->pango_font_description_new();
        std::string family = attributes.fontFamily.isNil() ? std::string() : attributes.fontFamily.UTF8String();
        if (family.empty() || family.size() > 200)
            family = kDefaultFamily;
        detail::previewPango()->pango_font_description_set_family(font, family.c_str());
        detail::previewPango()->pango_font_description_set_size(font, int(fontSize(attributes) * PANGO_SCALE));
        detail::previewPango()->pango_font_description_set_weight(font, attributes.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        detail::previewPango()->pango_font_description_set_style(font, attributes.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        return font;
    }

    static float fontSize(const TextAttributes& attributes)
    {
        return std::clamp(finiteOr(attributes.fontSizeInPoints, 12), kMinFontSize, kMaxFontSize);
    }

    static void addCharacterAttributes(PangoAttrList* list, const TextAttributes& attributes, std::size_t start,
                                       std::size_t end)
    {
        if (start >= end)
            return;
        PangoFontDescription* font = fontDescription(attributes);
        insertAttribute(list, detail::previewPango()->pango_attr_font_desc_new(font), start, end);
        detail::previewPango()->pango_font_description_free(font);
        if (attributes.underline)
            insertAttribute(list, detail::previewPango()->pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
        if (attributes.strikethrough)
            insertAttribute(list, detail::previewPango()->pango_attr_strikethrough_new(TRUE), start, end);
        if (const auto colour = attributes.foregroundColor)
            insertAttribute(list,
                            detail::previewPango()->pango_attr_foreground_new(colourChannel(colour->red), colourChannel(colour->green),
                                                      colourChannel(colour->blue)),
                            start, end);
        if (const auto colour = attributes.backgroundColor)
            insertAttribute(list,
                            detail::previewPango()->pango_attr_background_new(colourChannel(colour->red), colourChannel(colour->green),
                                                      colourChannel(colour->blue)),
                            start, end);
    }

    const AttributedText& m_text;
    const PageGeometry& m_page;
    cairo_t* m_context;
    PageLayoutStatistics& m_statistics;
    std::unique_ptr<PangoContext, GObjectDeleter> m_pango;
    double m_y = 0;
    float m_bottom = 0;
    float m_contentWidth = 0;
    bool m_full = false;
    std::uint32_t m_picturesDecoded = 0;
};

} // namespace

NSSize paperSizeOfLocale(std::string_view locale)
{
    // language_TERRITORY[.codeset][@modifier]: the territory decides.
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos)
        return kA4PaperSize;
    std::string_view territory = locale.substr(underscore + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
    static constexpr std::array<std::string_view, 14> kLetterTerritories {
        "US", "CA", "MX", "PR", "PH", "CL", "CO", "VE", "CR", "GT", "NI", "PA", "SV", "BZ",
    };
    return std::find(kLetterTerritories.begin(), kLetterTerritories.end(), territory) != kLetterTerritories.end()
        ? kLetterPaperSize
        : kA4PaperSize;
}

NSSize paperSizeOfEnvironment()
{
    for (const char* name : { "LC_ALL", "LC_PAPER", "LANG" }) {
        const char* value = std::getenv(name);
        if (value && *value)
            return paperSizeOfLocale(value);
    }
    return kA4PaperSize;
}

PageGeometry pageGeometryOfDocument(const NSDictionary& documentAttributes)
{
    PageGeometry page;
    page.paperSize = paperSizeOfEnvironment();
    if (const NSValue* paper = documentAttributes.objectForKey(u"PaperSize").as<NSValue>()) {
        if (const NSSize* size = paper->sizeValue(); size && std::isfinite(size->width) && std::isfinite(size->height)
            && size->width > 0 && size->height > 0)
            page.paperSize = { std::clamp(size->width, kMinPaperSide, kMaxPaperSide),
                               std::clamp(size->height, kMinPaperSide, kMaxPaperSide) };
    }
    const std::pair<const char16_t*, float*> margins[] = {
        { u"LeftMargin", &page.leftMargin },
        { u"RightMargin", &page.rightMargin },
        { u"TopMargin", &page.topMargin },
        { u"BottomMargin", &page.bottomMargin },
    };
    for (const auto& [key, margin] : margins)
        if (const NSNumber* value = documentAttributes.objectForKey(key).as<NSNumber>())
            *margin = std::max(0.0f, finiteOr(value->doubleValue(), *margin));
    // Margins that would leave less than a tenth of the paper shrink alike.
    const auto hold = [](float& first, float& second, float side) {
        const float most = side * 0.9f;
        if (first + second > most) {
            const float factor = most / (first + second);
            first *= factor;
            second *= factor;
        }
    };
    hold(page.leftMargin, page.rightMargin, page.paperSize.width);
    hold(page.topMargin, page.bottomMargin, page.paperSize.height);
    return page;
}

std::shared_ptr<NSBitmapImageRep> drawFirstPage(const AttributedText& text, const PageGeometry& page, NSSize box,
                                                PageLayoutStatistics* statistics)
{
    if (!(box.width >= 1 && box.height >= 1) || !(page.paperSize.width > 0 && page.paperSize.height > 0)
        || !detail::previewPango())
        return nullptr;
    const double scale = std::min({ 1.0, double(box.width) / page.paperSize.width, double(box.height) / page.paperSize.height });
    const int wide = std::max(1, int(std::floor(page.paperSize.width * scale)));
    const int high = std::max(1, int(std::floor(page.paperSize.height * scale)));
    const SurfaceRef surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, wide, high));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    const std::unique_ptr<cairo_t, CairoDeleter> context(cairo_create(surface.get()));
    cairo_set_source_rgb(context.get(), 1, 1, 1);
    cairo_paint(context.get());
    cairo_scale(context.get(), double(wide) / page.paperSize.width, double(high) / page.paperSize.height);
    cairo_rectangle(context.get(), page.leftMargin, page.topMargin,
                    page.paperSize.width - page.leftMargin - page.rightMargin,
                    page.paperSize.height - page.topMargin - page.bottomMargin);
    cairo_clip(context.get());
    cairo_set_source_rgb(context.get(), 0, 0, 0);
    PageLayoutStatistics counted;
    PageDrawer(text, page, context.get(), counted).draw();
    if (statistics)
        *statistics = counted;
    cairo_surface_flush(surface.get());
    return bitmapOfSurface(surface.get());
}

} // namespace welmo
