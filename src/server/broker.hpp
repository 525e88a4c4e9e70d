#pragma once
// The helper as a broker: the object on the bus unpacks each request, opens
// the file it names (as the user, the path exactly as given), hands the
// descriptor and the request to a confined worker and answers the worker's
// reply; it reads no file's contents itself. The one request that writes
// has its RTFD data read and checked by a worker, and the package that the
// worker hands back written by the broker at the path.

#include <glib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace welmo {

enum ThumbnailStatus : std::uint32_t { kThumbnailMade = 0, kThumbnailNotAnImage = 1, kThumbnailNotDrawn = 2 };

// Workers at most: four for each core.
std::size_t maximumHelperWorkers();

// Serves the helper on the session bus for ever, through workers started
// with workerCommand (this program again, told to be a worker), each request
// answering nil once it has worked for timeoutSeconds; answers 1 at
// once when there is no session bus to serve on. Should the bus close the
// helper's connection, the helper connects again and serves on; it ends with
// 1 only when the session bus itself has gone, for then nothing can reach it.
int runServer(const std::vector<std::string>& workerCommand, double timeoutSeconds);

// What a helper's worker answers: a value of replyType for the reading
// requests; for "PackageOfRTFDData" (parameters: the data, first) the
// package's files as a(say), name and contents; and for "Thumbnail"
// (ay path, u box, b png) (u status, ay data), the picture fitted into a box
// of box × box pixels as PNG or TIFF, status 0 made, 1 not an image, 2
// nothing drawn (its data, when not empty, the reason in UTF-8, as a
// preview of a document, package or font gives it); null for nil. Its path is the file name's bytes, ended by
// a NUL (g_variant_new_bytestring), for a name need not be UTF-8.
GVariant* answerHelperRequest(const std::string& method, GVariant* parameters, const GVariantType* replyType);

} // namespace welmo
