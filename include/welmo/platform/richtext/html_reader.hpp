#pragma once
// Reading HTML into attributed text, through libxml2's HTML parser.

#include "welmo/platform/foundation/string.hpp"
#include "welmo/platform/richtext/attributed_text.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace welmo {

// Whether the bytes start as an HTML document does: after an optional byte
// order mark (UTF-8 or UTF-16) and white space, "<!DOCTYPE html", "<html",
// "<head", "<body" or comments followed by one of them, ignoring case.
//   "<!doctype HTML><p>x" => true;   "  <html>" => true;   "<p>x" => false;   "{\rtf1" => false
bool looksLikeHTML(std::span<const std::uint8_t> bytes);

// The text of an HTML document, as a browser would lay it out in paragraphs;
// nil only when the bytes hold no document at all (nothing, a byte order mark
// alone, or bytes libxml2 makes no tree of); a document without text is an
// empty text. folder is the folder that relative image sources and file: URLs
// are read from (nil: no file is read); the network never is.
//
// Character set: a byte order mark, else the charset a <meta> in the first
// 1024 bytes declares (Latin-1 and ASCII read as windows-1252), else UTF-8
// when the bytes are valid UTF-8 and windows-1252 when not.
//
// White space collapses outside <pre>, <textarea>, <listing>, <plaintext>
// and <xmp>; blocks are paragraphs ("\n" between them, never an empty one
// from nesting, none at either end); <br> is U+2028. List items start with
// "•", "◦" or "▪" (by nesting) or their number (from start=, or value=) and a
// tab, indented 36 points a level; table rows are paragraphs of cells joined
// by tabs, and what a cell holds stays on its row. b/strong, i/em/cite/var/
// dfn, u/ins, s/strike/del, headings (bold, 24 to 9 points), th (bold), a
// little of the style attribute (font-weight, font-style, text-decoration,
// text-align), align= and <center> set the attributes. Scripts, styles,
// <noscript>, <template>, <iframe>, <object>, comments and the head (but for
// its title and meta) are dropped. Elements nested deeper than 256 levels add
// no attributes; libxml2 itself stops reading a document nested deeper.
//
// Document attributes: "Title" (<title>), "Author", "Subject", "Keywords" and
// "Comment" (<meta name="author|subject|keywords|description">), when stated.
//
// An <img> whose source (a data: URL, or a local file: a regular file of at
// most 64 MiB, 256 MiB in all) is an image sniffAttachmentFormat knows becomes
// an attachment named after the source's last component (or "image.png" and
// the like), its size from width and height (pixels as points) or from the
// image; any other <img> is its alt text.
//   "<p>a  <b>b</b></p><p>c</p>"              => u"a b\nc", "b" bold
//   "<ul><li>one<li>two</ul>"                  => u"•\tone\n•\ttwo"
//   "<ol start=3><li>x</ol>"                   => u"3.\tx"
//   "<table><tr><td>1<td>2<tr><td>3</table>"   => u"1\t2\n3"
//   "<pre> a\n b</pre>"                        => u" a\n b"
//   "x<br>y<script>z</script>"                 => u"x\u2028y"
//   "<meta charset=iso-8859-1>caf\xE9"         => u"café"
//   "<title> A  B </title>"                    => u"", { "Title": "A B" }
//   "<img src=\"data:image/png;base64,...\">"  => u"\uFFFC" carrying "image.png"
//   "<img src=\"http://x/a.png\" alt=\"a\">"   => u"a"
//   ""                                         => nil
std::optional<RichTextDocument> readHTML(std::span<const std::uint8_t> bytes, const NSString& folder);

} // namespace welmo
