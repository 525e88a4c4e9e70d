#pragma once
// Sizes, points and rectangles of 32-bit floats, in points (one point is one
// pixel at 72 dpi).

#include "welmo/platform/foundation/string.hpp"

namespace welmo {

struct NSSize {
    float width = 0;
    float height = 0;
    friend constexpr bool operator==(NSSize, NSSize) = default;
};

struct NSPoint {
    float x = 0;
    float y = 0;
    friend constexpr bool operator==(NSPoint, NSPoint) = default;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
    friend constexpr bool operator==(NSRect, NSRect) = default;
};

constexpr NSSize NSMakeSize(float width, float height) { return { width, height }; }
constexpr NSPoint NSMakePoint(float x, float y) { return { x, y }; }
constexpr NSRect NSMakeRect(float x, float y, float width, float height) { return { { x, y }, { width, height } }; }

// The text form "{width, height}", each number in the shortest form that
// reads back to the same float.
//   { 256, 128 } => u"{256, 128}";   { 0.5, 3 } => u"{0.5, 3}"
NSString NSStringFromSize(NSSize size);
//   => u"{{x, y}, {width, height}}"
NSString NSStringFromRect(NSRect rect);

} // namespace welmo
