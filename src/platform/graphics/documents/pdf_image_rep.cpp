// PDF pages on poppler, and the reading and drawing of every document kind.

#include "documents_internal.hpp"

#include "../drawing/drawing_internal.hpp"

#include "../libraries/libraries.hpp"

#include <cmath>
#include <cstring>

namespace welmo {

namespace detail {

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct PDFDocument {
    std::unique_ptr<PopplerDocument, GObjectDeleter> document;
};

namespace {

std::unique_ptr<PopplerPage, GObjectDeleter> pageOf(const PDFDocument& document, int index)
{
    return std::unique_ptr<PopplerPage, GObjectDeleter>(libraries::poppler()->poppler_document_get_page(document.document.get(), index));
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// PDF readers accept a header anywhere in the first 1024 bytes.
bool looksLikePDF(std::span<const std::uint8_t> bytes)
{
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
    return head.find("%PDF-") != std::string_view::npos;
}

bool looksLikePostScript(std::span<const std::uint8_t> bytes)
{
    return startsWith(bytes, "%!") || startsWith(bytes, "\xC5\xD0\xD3\xC6");
}

bool extensionIs(std::u16string_view extension, std::initializer_list<std::u16string_view> names)
{
    for (std::u16string_view name : names) {
        if (extension.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = (extension[i] | 0x20) == name[i];
        if (same)
            return true;
    }
    return false;
}

// Sets up cr so that the request's source part of a document's box of
// width × height, painted y downward as poppler and librsvg paint, lands in
// the request's rectangle.
void placeBox(cairo_t* cr, double boxWidth, double boxHeight, const DrawRequest& request)
{
    const NSRect& rect = request.rect;
    const NSRect& from = request.fromRect;
    const double unitX = boxWidth / request.fromSize.width, unitY = boxHeight / request.fromSize.height;
    const double left = from.origin.x * unitX, width = from.size.width * unitX;
    const double top = (request.sourceFlipped ? from.origin.y : request.fromSize.height - from.origin.y - from.size.height)
        * unitY;
    const double height = from.size.height * unitY;
    cairo_translate(cr, rect.origin.x, request.topAtMaxY ? double(rect.origin.y) + rect.size.height : rect.origin.y);
    cairo_scale(cr, rect.size.width / width, (request.topAtMaxY ? -1 : 1) * rect.size.height / height);
    cairo_translate(cr, -left, -top);
}

// Draws a document's box of width × height for the request, clipped to its
// rectangle: painted straight in with source-over at full opacity on no
// background, else painted apart and composited as one source. paint(cr)
// paints the box's content; NO when it drew nothing.
template <typename Paint>
bool drawBox(double boxWidth, double boxHeight, const DrawRequest& request, Paint&& paint)
{
    CGContext* port = currentPort();
    if (!port || !(boxWidth > 0) || !(boxHeight > 0))
        return false;
    cairo_t* cr = port->cr.get();
    const bool direct = request.operation == NSCompositeSourceOver && request.fraction >= 1
        && !(request.background.alpha > 0);
    cairo_save(cr);
    cairo_set_antialias(cr, port->state.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr);
    appendRect(cr, request.rect);
    cairo_clip(cr);
    if (direct) {
        placeBox(cr, boxWidth, boxHeight, request);
        const bool drew = paint(cr);
        cairo_restore(cr);
        return drew;
    }
    cairo_push_group(cr);
    const NSColor& background = request.background;
    if (background.alpha > 0) {
        cairo_set_source_rgba(cr, background.red, background.green, background.blue, background.alpha);
        cairo_paint(cr);
    }
    cairo_save(cr);
    placeBox(cr, boxWidth, boxHeight, request);
    const bool drew = paint(cr);
    cairo_restore(cr);
    CairoPattern drawing(cairo_pop_group(cr));
    cairo_restore(cr);
    if (!drew)
        return false;
    composite(*port, drawing.get(), [&request](cairo_t* c) { appendRect(c, request.rect); }, request.operation,
              request.fraction);
    return true;
}

bool drawPDF(const NSPDFImageRep& representation, const DrawRequest& request)
{
    const PDFDocument* document = DocumentAccess::documentOf(representation);
    if (!document)
        return false;
    const auto page = pageOf(*document, representation.currentPage());
    if (!page)
        return false;
    double pageWidth = 0, pageHeight = 0;
    libraries::poppler()->poppler_page_get_size(page.get(), &pageWidth, &pageHeight);
    return drawBox(pageWidth, pageHeight, request, [&](cairo_t* cr) {
        libraries::poppler()->poppler_page_render(page.get(), cr);
        return true;
    });
}

bool looksLikeSVG(std::span<const std::uint8_t> bytes)
{
    std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        head.remove_prefix(3);
    const std::size_t start = head.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && head[start] == '<' && head.find("<svg") != std::string_view::npos;
}

} // namespace

const PDFDocument* DocumentAccess::documentOf(const NSPDFImageRep& representation)
{
    return representation.m_document.get();
}

std::vector<NSImage::Representation> DocumentAccess::read(const NSData& data, std::u16string_view extension)
{
    if (data.isNil())
        return {};
    const auto bytes = data.span();
    NSImage::Representation found;
    if (looksLikePDF(bytes))
        found = NSPDFImageRep::initWithData(data);
    else if (looksLikePostScript(bytes))
        found = NSEPSImageRep::initWithData(data);
    else if (extensionIs(extension, { u"pict", u"pct", u"pic" }))
        found = NSPICTImageRep::initWithData(data);
    else if (looksLikeSVG(bytes) || extensionIs(extension, { u"svg", u"svgz" }))
        found = NSSVGImageRep::initWithData(data);
    if (!found)
        return {};
    return { found };
}

bool DocumentAccess::draw(const NSImageRep& representation, const DrawRequest& request)
{
    if (const auto* pdf = dynamic_cast<const NSPDFImageRep*>(&representation))
        return drawPDF(*pdf, request);
    if (const auto* eps = dynamic_cast<const NSEPSImageRep*>(&representation)) {
        const auto conversion = conversionOf(*eps);
        return conversion && drawPDF(*conversion, request);
    }
    if (const auto* svg = dynamic_cast<const NSSVGImageRep*>(&representation)) {
        const NSSize size = svg->size();
        return drawBox(size.width, size.height, request, [svg](cairo_t* cr) { return DocumentAccess::paintSVG(cr, *svg); });
    }
    return false;
}

} // namespace detail

std::shared_ptr<NSPDFImageRep> NSPDFImageRep::initWithData(const NSData& data)
{
    if (data.isNil() || data.length() == 0 || !detail::looksLikePDF(data.span()) || !libraries::poppler())
        return nullptr;
    // poppler reads the bytes in place; the data lives as long as they do.
    auto* keep = new NSData(data);
    GBytes* bytes = g_bytes_new_with_free_func(keep->bytes(), keep->length(),
                                               [](gpointer kept) { delete static_cast<NSData*>(kept); }, keep);
    GError* error = nullptr;
    PopplerDocument* opened = libraries::poppler()->poppler_document_new_from_bytes(bytes, nullptr, &error);
    g_bytes_unref(bytes);
    if (error)
        g_error_free(error);
    if (!opened)
        return nullptr;
    auto document = std::make_shared<detail::PDFDocument>();
    document->document.reset(opened);
    const int pages = libraries::poppler()->poppler_document_get_n_pages(opened);
    if (pages <= 0)
        return nullptr;
    auto representation = std::make_shared<NSPDFImageRep>(Token {});
    representation->m_document = std::move(document);
    representation->m_data = data;
    representation->m_pageCount = pages;
    representation->m_hasAlpha = true;
    representation->m_colorSpaceName = NSString(NSCalibratedRGBColorSpace);
    representation->setCurrentPage(0);
    if (!(representation->m_bounds.size.width > 0) || !(representation->m_bounds.size.height > 0))
        return nullptr;
    return representation;
}

void NSPDFImageRep::setCurrentPage(int page)
{
    if (page < 0 || page >= m_pageCount || !m_document)
        return;
    const auto opened = detail::pageOf(*m_document, page);
    if (!opened)
        return;
    double width = 0, height = 0;
    libraries::poppler()->poppler_page_get_size(opened.get(), &width, &height);
    PopplerRectangle crop {};
    libraries::poppler()->poppler_page_get_crop_box(opened.get(), &crop);
    // A page turned by /Rotate has no crop-box origin in its own terms.
    const bool upright = std::fabs(std::fabs(crop.x2 - crop.x1) - width) < 0.01
        && std::fabs(std::fabs(crop.y2 - crop.y1) - height) < 0.01;
    const float x = upright && std::isfinite(crop.x1) ? float(std::min(crop.x1, crop.x2)) : 0;
    const float y = upright && std::isfinite(crop.y1) ? float(std::min(crop.y1, crop.y2)) : 0;
    m_currentPage = page;
    m_bounds = NSMakeRect(x, y, float(width), float(height));
    m_size = m_bounds.size;
}

} // namespace welmo
