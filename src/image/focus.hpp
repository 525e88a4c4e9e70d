#pragma once
// Drawing into an image for the length of a scope: the focus is given back
// on every exit, so that the platform's context stack stays balanced.

#include "welmo/platform/graphics/image.hpp"

namespace welmo::detail {

class FocusLock {
public:
    explicit FocusLock(NSImage& image) : m_image(image) { m_image.lockFocus(); }
    ~FocusLock() { m_image.unlockFocus(); }
    FocusLock(const FocusLock&) = delete;
    FocusLock& operator=(const FocusLock&) = delete;

private:
    NSImage& m_image;
};

} // namespace welmo::detail
