#pragma once
// The freedesktop thumbnail service beside the helper's own interface: the
// same process owns org.freedesktop.thumbnails.Thumbnailer1 (queues of
// file URIs made into thumbnails in the shared cache by the helper's
// confined workers) and org.freedesktop.thumbnails.Cache1 (the cache kept in
// step with moved, copied and deleted files). The interfaces' XML files are
// the contract.

#include "thumbnail_cache.hpp"

#include "welmo/platform/ipc/connection.hpp"
#include "workers/worker_pool.hpp"

#include <memory>
#include <span>
#include <string>

namespace welmo {

inline constexpr const char* kThumbnailerBusName = "org.freedesktop.thumbnails.Thumbnailer1";
inline constexpr const char* kThumbnailerObjectPath = "/org/freedesktop/thumbnails/Thumbnailer1";
inline constexpr const char* kThumbnailerInterface = "org.freedesktop.thumbnails.Thumbnailer1";
inline constexpr const char* kThumbnailCacheBusName = "org.freedesktop.thumbnails.Cache1";
inline constexpr const char* kThumbnailCacheObjectPath = "/org/freedesktop/thumbnails/Cache1";
inline constexpr const char* kThumbnailCacheInterface = "org.freedesktop.thumbnails.Cache1";
// URIs one Queue may hold.
inline constexpr std::size_t kMaximumQueuedURIs = 4096;

const std::string& thumbnailerIntrospectionXML();
const std::string& thumbnailCacheIntrospectionXML();

// The file types thumbnails are made of: what GetSupported answers and the
// thumbnailer entry names.
std::span<const char* const> thumbnailMIMETypes();

// The thumbnailer entry for desktops that run a program per thumbnail
// (share/thumbnailers/welmo.thumbnailer), running the welmo at welmoPath.
std::string thumbnailerEntry(const std::string& welmoPath);

// Vends both interfaces on the connection and asks for both names; the work
// goes to the pool, at most maximumAtOnce thumbnails at a time, and each
// ends within seconds. Thumbnails are written to the cache.
void publishThumbnailService(NSConnection& connection, std::shared_ptr<workers::WorkerPool> pool, ThumbnailCache cache,
                             std::size_t maximumAtOnce, double seconds);

} // namespace welmo
