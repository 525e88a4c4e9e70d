#pragma once
// Bundles: folders of resources. On Linux a bundle is a folder; its
// resources lie in its "Resources" subfolder when it has one, else in the
// folder itself, and its identifier is the first line of its file
// "Identifier" (none without it). The program's own bundle, which every class
// of the program belongs to, is <executable's folder>/../share/welmo when
// that folder exists, else the executable's folder.

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/graphics/image.hpp"

#include <memory>

namespace welmo {

// A shared handle; a default-made NSBundle is nil.
class NSBundle {
public:
    NSBundle() = default;

    static NSBundle mainBundle();
    // The bundle a class belongs to: the program's, as no bundle is loaded.
    template <typename Class>
    static NSBundle bundleForClass()
    {
        return mainBundle();
    }
    // The bundle of a folder; nil when path is no folder.
    static NSBundle bundleWithPath(const NSString& path);

    bool isNil() const { return !m_bundle; }
    NSString bundlePath() const;
    NSString resourcePath() const;
    // nil when the bundle has none.
    NSString bundleIdentifier() const;

    // The path of the resource name.type (name alone when type is nil or
    // empty), or nil when no such file exists.
    NSString pathForResource(const NSString& name, const NSString& type) const;
    // The path of an image resource: name itself when it has an extension,
    // else name with the first of the image file extensions (those of
    // NSImage::imageFileTypes, then pdf, eps, ps, pict) that exists; nil when
    // none does.
    //   "logo" => ".../Resources/logo.png" when that file exists
    NSString pathForImageResource(const NSString& name) const;
    // The image of pathForImageResource, read; nil when missing or unreadable.
    NSImage imageForResource(const NSString& name) const;

private:
    struct Bundle;
    std::shared_ptr<const Bundle> m_bundle;
};

} // namespace welmo
