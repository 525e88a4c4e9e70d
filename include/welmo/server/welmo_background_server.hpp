#pragma once
// The helper's remote object and its requests, and the names it is reached by.

#include "welmo/platform/foundation/objects.hpp"
#include "welmo/platform/graphics/image.hpp"
#include "welmo/platform/ipc/connection.hpp"
#include "welmo/platform/richtext/file_wrapper.hpp"

#include <optional>

#include <string>

namespace welmo {

inline constexpr const char* kServerBusName = "org.welmo.WelmoBackgroundServer";
inline constexpr const char* kServerObjectPath = "/org/welmo/WelmoBackgroundServer";
inline constexpr const char* kServerInterface = "org.welmo.WelmoImExport";
// Seconds a request and its reply may take.
inline constexpr double kServerTimeout = 10.0;

// The interface's introspection XML.
const std::string& serverIntrospectionXML();

// The object the helper vends. Every request answers a reply, nil or NO; none
// raises, and nothing is logged.
class WelmoBackgroundServer : public NSRemoteObject {
public:
    // The image of the file at path: read by reference when that gives a
    // valid image, else read again from the file's bytes (that image is not
    // checked); nil when neither reads. Not one of the remote requests.
    NSImage copyOfImageWithContentsOfFile(const NSString& path);

    // The image reply of the file at path: "Size" and "PixelSize" as text
    // ("{2000, 1000}"), "Bitmap", "Alpha", and "Thumb", TIFF data of the
    // image redrawn to fit 256 × 256 pixels (never enlarged), in that order;
    // without "Thumb" when no thumbnail could be made. nil when the file
    // holds no valid image.
    id ImageWithContentsOfFile(const NSString& path);
    // The same reply with the image's PDF data last under "PDF" (an EPS
    // document's PDF conversion, made if need be); five keys when the image
    // has no PDF data.
    id ImageAndPDFWithContentsOfFile(const NSString& path);
    // The PDF data of the image read by reference from path, or nil; no
    // second reading from the file's bytes.
    NSData PDFImageRepOfFile(const NSString& path);

    // The rich-text reply of the document at path: "Data", "Length", "Rtfd",
    // "String", "DocumentAttributes", in that order; nil when the document
    // cannot be read or is empty.
    id RichDataWithContentsOfFile(const NSString& path);
    // Writes RTFD data as an RTFD package at path; NO when the data is not
    // RTFD or the package cannot be written.
    bool writeRTFDDataToFile(const NSData& data, const NSString& path);
    // The package that writeRTFDDataToFile writes, without writing it; nil
    // when the data is not RTFD. Not one of the remote requests.
    std::optional<NSFileWrapper> RTFDPackageOfData(const NSData& data);

    id handleRequest(const std::string& method, const NSArray& arguments) override;
};

} // namespace welmo
