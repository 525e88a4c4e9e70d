#pragma once
// Inside the graphics platform: the fields of an image, for the drawing code.

#include "welmo/platform/graphics/image.hpp"

namespace welmo {

struct NSImage::Image {
    NSSize size;
    bool sizeWasSet = false;
    bool scalesWhenResized = false;
    bool cachedSeparately = false;
    bool flipped = false;
    NSColor backgroundColor = NSColor::clearColor();
    NSString name;
    std::vector<Representation> representations;
};

namespace detail {

struct ImageAccess {
    using Fields = NSImage::Image;
    static NSImage::Image* fields(const NSImage& image) { return image.m_image.get(); }
    static std::shared_ptr<NSImage::Image> share(const NSImage& image) { return image.m_image; }
    static NSImage make(std::shared_ptr<NSImage::Image> fields) { return NSImage(std::move(fields)); }
};

} // namespace detail

} // namespace welmo
