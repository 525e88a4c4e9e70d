#pragma once
// Memory for bulk data: long texts, file contents, pixels. A block of
// kHugeBlockSize bytes or more is mapped on its own, aligned to 2 MiB and
// advised to use transparent huge pages, so that touching it the first time
// costs one page fault per 2 MiB instead of one per 4 KiB (on a virtual
// machine a fault can cost as much as copying the page 30 times). Smaller
// blocks come from malloc.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace welmo {

class BulkBuffer {
public:
    static constexpr std::size_t kHugeBlockSize = std::size_t(2) << 20;

    BulkBuffer() = default;
    // size bytes, uninitialised; an empty buffer (no data) when memory runs out.
    static BulkBuffer allocate(std::size_t size);

    BulkBuffer(BulkBuffer&& other) noexcept;
    BulkBuffer& operator=(BulkBuffer&& other) noexcept;
    BulkBuffer(const BulkBuffer&) = delete;
    BulkBuffer& operator=(const BulkBuffer&) = delete;
    ~BulkBuffer();

    explicit operator bool() const { return m_data != nullptr; }
    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    template <typename T>
    T* as() const
    {
        return reinterpret_cast<T*>(m_data);
    }

    // Hands the block to shared owners; it is released with the last of them.
    std::shared_ptr<std::uint8_t> share() &&;

private:
    BulkBuffer(std::uint8_t* data, std::size_t size, std::size_t mappedSize)
        : m_data(data), m_size(size), m_mappedSize(mappedSize)
    {
    }
    static void release(std::uint8_t* data, std::size_t mappedSize);

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mappedSize = 0; // 0: from malloc
};

} // namespace welmo
