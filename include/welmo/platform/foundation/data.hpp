#pragma once
// Byte buffers: the immutable, shared NSData handle and NSMutableData.

#include "welmo/platform/foundation/bulk_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace welmo {

class NSString;
class NSMutableData;

// Immutable bytes, or nil. Copying a handle shares the bytes.
//   NSData()             => nil
//   NSData(span{})       => empty data (not nil)
class NSData {
public:
    // Files larger than this are refused by dataWithContentsOfFile.
    static constexpr std::size_t kMaxFileSize = std::size_t(1) << 30;

    NSData() = default;
    NSData(std::nullptr_t) {}
    NSData(std::span<const std::uint8_t> bytes);
    NSData(const void* bytes, std::size_t length);
    explicit NSData(const NSMutableData& data);
    // The first `length` bytes of a bulk buffer, which the data takes over
    // without copying; nil when the buffer is empty or too small.
    static NSData withBulkBytes(BulkBuffer&& buffer, std::size_t length);

    // The whole contents of a regular file, or nil when it cannot be read
    // (missing, a folder, a device or pipe, unreadable, larger than maxSize).
    static NSData dataWithContentsOfFile(const NSString& path, std::size_t maxSize = kMaxFileSize);
    static NSData dataWithContentsOfFile(const char* path, std::size_t maxSize = kMaxFileSize);

    bool isNil() const { return !m_bytes; }
    explicit operator bool() const { return static_cast<bool>(m_bytes); }

    const std::uint8_t* bytes() const { return m_bytes.get(); }
    std::size_t length() const { return m_length; }
    std::span<const std::uint8_t> span() const { return { m_bytes.get(), m_length }; }
    std::string_view chars() const { return { reinterpret_cast<const char*>(m_bytes.get()), m_length }; }

    bool isSameObject(const NSData& other) const { return m_bytes == other.m_bytes; }
    bool isEqualToData(const NSData& other) const;
    friend bool operator==(const NSData& a, const NSData& b) { return a.isEqualToData(b); }

private:
    friend class NSMutableData;
    std::shared_ptr<const std::uint8_t> m_bytes;
    std::size_t m_length = 0;
};

// Bytes edited in place; never nil.
class NSMutableData {
public:
    NSMutableData() = default;
    // `length` zero bytes.
    static NSMutableData dataWithLength(std::size_t length);

    std::uint8_t* mutableBytes() { return m_bytes.get(); }
    const std::uint8_t* bytes() const { return m_bytes.get(); }
    std::size_t length() const { return m_length; }
    std::span<const std::uint8_t> span() const { return { m_bytes.get(), m_length }; }

    // New bytes past the old length are zero.
    void setLength(std::size_t length);
    void appendBytes(const void* bytes, std::size_t length);
    void appendData(const NSData& data) { appendBytes(data.bytes(), data.length()); }

    // An immutable copy.
    NSData copy() const { return NSData(bytes(), length()); }

private:
    void reserve(std::size_t capacity);
    void growToFit(std::size_t length);

    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
};

} // namespace welmo
