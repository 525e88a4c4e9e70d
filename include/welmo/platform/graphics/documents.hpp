#pragma once
// Documents as image representations: PDF pages (poppler), EPS and PostScript
// (drawn through a PDF conversion by Ghostscript), SVG drawings (librsvg) and
// PICT data; the classes are in image_rep.hpp. NSImage reads these files too:
// a PDF gives one NSPDFImageRep, a PostScript or EPS file one NSEPSImageRep,
// an SVG file one NSSVGImageRep, a PICT file one NSPICTImageRep.
//
// The conversion runs /usr/bin/gs as a child process with a fixed argument
// vector and no shell, -dSAFER (the PostScript can open no file but its
// own), its own empty temporary folder (removed afterwards), no standard
// input, and the limits below: past the time it is killed, and output past
// the size ends it. The child is confined before it executes gs, as the
// helper's workers are: whatever the PostScript gets past -dSAFER, it reads
// only Ghostscript's resources, fonts and libraries, writes only its
// temporary folder, and starts and connects to nothing. The same PostScript
// makes the same PDF bytes (no dates, /ID or XMP metadata). Any failure
// leaves no conversion.

#include "welmo/platform/foundation/data.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace welmo {

// The platform's Foundation version: 463.0 unless changed. Where its floor is
// 462 or below, EPS representations keep no PDF conversion to answer.
extern double NSFoundationVersionNumber;

struct EPSConversionLimits {
    double seconds = 10;
    std::size_t maxPDFBytes = std::size_t(64) << 20;
};
// The limits in force, for the whole process.
EPSConversionLimits& epsConversionLimits();

// The PDF that Ghostscript makes of PostScript, in a child process as above;
// nil on any failure.
NSData PDFDataOfPostScript(std::span<const std::uint8_t> postScript);
// The same within at most seconds, when they are fewer than the limit's:
// for a request whose own time-out comes sooner, so that Ghostscript is
// killed with it.
NSData PDFDataOfPostScript(std::span<const std::uint8_t> postScript, double seconds);

// Who converts PostScript for this process: a process that may not start
// programs hands the conversion to one that may. An empty function restores
// PDFDataOfPostScript. Set it before threads that read files start.
using PostScriptConverter = std::function<NSData(std::span<const std::uint8_t> postScript)>;
void setPostScriptConverter(PostScriptConverter converter);

} // namespace welmo
