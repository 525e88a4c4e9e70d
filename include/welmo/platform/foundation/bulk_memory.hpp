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
#include <new>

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
    // Gives the block up; it is freed with free(data, size), size as asked.
    std::uint8_t* release() &&;
    static void free(std::uint8_t* data, std::size_t size);

private:
    BulkBuffer(std::uint8_t* data, std::size_t size, std::size_t mappedSize)
        : m_data(data), m_size(size), m_mappedSize(mappedSize)
    {
    }
    static void freeBlock(std::uint8_t* data, std::size_t mappedSize);

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mappedSize = 0; // 0: from malloc
};

// Standard containers on the same blocks, for long arrays of keys or views:
//   std::vector<Entry, BulkAllocator<Entry>> entries; entries.reserve(1000000);
template <typename T>
class BulkAllocator {
    static_assert(alignof(T) <= alignof(std::max_align_t), "malloc's alignment at most");

public:
    using value_type = T;

    BulkAllocator() = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        auto* data = reinterpret_cast<T*>(BulkBuffer::allocate(count * sizeof(T)).release());
        if (!data)
            throw std::bad_alloc();
        return data;
    }
    void deallocate(T* data, std::size_t count) noexcept
    {
        BulkBuffer::free(reinterpret_cast<std::uint8_t*>(data), count * sizeof(T));
    }

    friend bool operator==(const BulkAllocator&, const BulkAllocator&) { return true; }
};

} // namespace welmo
