#pragma once
// Writing attributed text as RTF, in the manner of the desktop writer.

#include "welmo/platform/foundation/data.hpp"
#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <span>

namespace welmo {

// RTF for the whole text. With attachmentFileNames (one per attachment of the
// text) attachments are written as \NeXTGraphic references to those names,
// for an RTFD package; without, picture attachments are written as \pict
// groups of their kind (PNG, JPEG, EMF, WMF as \wmetafile8, BMP as
// \dibitmap0, PICT as \macpict; see rtf_pictures.hpp) and other attachments
// are dropped. A CreationTime or ModificationTime that is no date (see
// isRTFDate) is not written. documentAttributes (may be
// null) give the document controls and the \info group. Characters outside
// printable ASCII are written \uc0\uN (signed, two for a surrogate pair);
// '\n' is a backslash-newline, '\t' \tab, U+2028 \line, U+000C \page.
//   u"a{b}" => "{\rtf1\ansi\ansicpg1252\cocoartf2761 ... a\{b\}}"
//   u"é"    => "... \uc0\u233 }"
NSData writeRTF(const AttributedText& text, const NSDictionary* documentAttributes,
                std::span<const NSString> attachmentFileNames = {});

} // namespace welmo
