/*
 * Hands out byte blocks, from malloc below kHugeBlockSize and from an anonymous mapping aligned to
 * huge pages otherwise. The mapped size kept beside the pointer, zero for malloc blocks, tells
 * freeBlock how to give the memory back. Moving, release and share empty the source, so its
 * destructor frees nothing.
 */
#include "welmo/platform/foundation/bulk_memory.hpp"

#include <cstdlib>
#include <sys/mman.h>
#include <utility>

namespace welmo {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

std::size_t roundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

} // namespace

BulkBuffer BulkBuffer::allocate(std::size_t size)
{
    if (size < kHugeBlockSize) {
        // Size zero asks for one byte, because malloc(0) may return null, which here means
        // failure.
        auto* data = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
        return data ? BulkBuffer(data, size, 0) : BulkBuffer();
    }
    // Rounding adds less than one huge page and alignment one more, so within this bound neither
    // sum wraps.
    if (size > SIZE_MAX - 2 * kHugePage)
        return {};
    // Map one huge page more than needed and trim the ends so that the block
    // starts on a huge-page boundary.
    const std::size_t rounded = roundUp(size, kHugePage);
    // A mapped request of 5 MiB rounds to 6 and maps 8; a start 0.5 MiB past a boundary loses 1.5
    // MiB in front and 0.5 behind.
    const std::size_t mapped = rounded + kHugePage;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return {};
    auto* start = static_cast<std::uint8_t*>(raw);
    auto* aligned = reinterpret_cast<std::uint8_t*>(roundUp(reinterpret_cast<std::uintptr_t>(start), kHugePage));
    if (aligned > start)
        ::munmap(start, static_cast<std::size_t>(aligned - start));
    const std::size_t tail = static_cast<std::size_t>(start + mapped - (aligned + rounded));
    if (tail)
        ::munmap(aligned + rounded, tail);
    ::madvise(aligned, rounded, MADV_HUGEPAGE);
    return BulkBuffer(aligned, size, rounded);
}

BulkBuffer::BulkBuffer(BulkBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mappedSize(std::exchange(other.m_mappedSize, 0))
{
}

BulkBuffer& BulkBuffer::operator=(BulkBuffer&& other) noexcept
{
    if (this != &other) {
        freeBlock(m_data, m_mappedSize);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mappedSize = std::exchange(other.m_mappedSize, 0);
    }
    return *this;
}

BulkBuffer::~BulkBuffer() { freeBlock(m_data, m_mappedSize); }

void BulkBuffer::freeBlock(std::uint8_t* data, std::size_t mappedSize)
{
    if (!data)
        return;
    if (mappedSize)
        ::munmap(data, mappedSize);
    else
        std::free(data);
}

std::uint8_t* BulkBuffer::release() &&
{
    m_size = m_mappedSize = 0;
    return std::exchange(m_data, nullptr);
}

void BulkBuffer::free(std::uint8_t* data, std::size_t size)
{
    // The mapping length is worked out again from size, so callers must pass the size given to
    // allocate; another could pick the wrong deallocator or length.
    freeBlock(data, size < kHugeBlockSize ? 0 : roundUp(size, kHugePage));
}

std::shared_ptr<std::uint8_t> BulkBuffer::share() &&
{
    if (!m_data)
        return {};
    // The deleter carries the mapped size, since the shared pointer holds only the address.
    const std::size_t mappedSize = std::exchange(m_mappedSize, 0);
    m_size = 0;
    return std::shared_ptr<std::uint8_t>(std::exchange(m_data, nullptr),
                                         [mappedSize](std::uint8_t* data) { freeBlock(data, mappedSize); });
}

} // namespace welmo
