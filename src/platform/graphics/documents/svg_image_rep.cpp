// SVG drawings on librsvg.

#include "documents_internal.hpp"

#include "../libraries/libraries.hpp"

#include <cmath>

namespace welmo {

namespace detail {

struct SVGDocument {
    struct Unref {
        void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
    };
    std::unique_ptr<RsvgHandle, Unref> handle;
};

bool DocumentAccess::paintSVG(cairo_t* cr, const NSSVGImageRep& representation)
{
    const SVGDocument* document = representation.m_document.get();
    if (!document)
        return false;
    const RsvgRectangle viewport { 0, 0, representation.size().width, representation.size().height };
    GError* error = nullptr;
    const bool drawn = libraries::librsvg()->rsvg_handle_render_document(document->handle.get(), cr, &viewport, &error);
    if (error)
        g_error_free(error);
    return drawn;
}

} // namespace detail

std::shared_ptr<NSSVGImageRep> NSSVGImageRep::initWithData(const NSData& data)
{
    if (data.isNil() || data.length() == 0 || !libraries::librsvg())
        return nullptr;
    // No base file: references to other files cannot be resolved. The
    // default flags keep libxml2's and librsvg's limits on.
    GError* error = nullptr;
    RsvgHandle* opened = libraries::librsvg()->rsvg_handle_new_from_data(data.bytes(), data.length(), &error);
    if (error)
        g_error_free(error);
    if (!opened)
        return nullptr;
    auto document = std::make_shared<detail::SVGDocument>();
    document->handle.reset(opened);
    // Points are pixels at 72 dpi; CSS pixels then count as points too.
    libraries::librsvg()->rsvg_handle_set_dpi(opened, 72);

    double width = 0, height = 0;
    if (!libraries::librsvg()->rsvg_handle_get_intrinsic_size_in_pixels(opened, &width, &height)) {
        gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
        RsvgLength ignoredWidth {}, ignoredHeight {};
        RsvgRectangle viewBox {};
        libraries::librsvg()->rsvg_handle_get_intrinsic_dimensions(opened, &hasWidth, &ignoredWidth, &hasHeight, &ignoredHeight, &hasViewBox,
                                             &viewBox);
        if (!hasViewBox)
            return nullptr;
        width = viewBox.width;
        height = viewBox.height;
    }
    if (!(width > 0 && width <= kMaxSVGPoints) || !(height > 0 && height <= kMaxSVGPoints))
        return nullptr;
    auto representation = std::make_shared<NSSVGImageRep>(Token {});
    representation->m_document = std::move(document);
    representation->m_data = data;
    representation->m_hasAlpha = true;
    representation->m_colorSpaceName = NSString(NSCalibratedRGBColorSpace);
    representation->m_size = NSMakeSize(float(width), float(height));
    return representation;
}

} // namespace welmo
