/*
 * Exercises immutable and mutable byte buffers, reading files into them, and the bulk memory they
 * can take over. File tests create their inputs in a temporary directory and separate a nil
 * result, meaning the read was refused or failed, from an empty but valid one. The bulk tests use
 * sizes around the huge block size, where allocation changes from malloc to mapping. The mutable
 * tests mix appends with length changes and check that added bytes are zero.
 */
#include "welmo/platform/foundation/data.hpp"

#include "welmo/platform/foundation/bulk_memory.hpp"
#include "welmo/platform/foundation/string.hpp"
#include "support/temporary_directory.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {
namespace {

using testing::TemporaryDirectory;

// Nil and empty are different values: zero bytes at a valid pointer give an object that is not nil
// and does not equal nil. Equality compares contents, while isSameObject is true only for copies
// of one object.
TEST(Data, NilEmptyAndEquality)
{
    const std::uint8_t bytes[] = { 1, 2, 3 };
    EXPECT_TRUE(NSData().isNil());
    EXPECT_FALSE(NSData(bytes, 0).isNil());
    EXPECT_EQ(NSData(bytes, 0).length(), 0u);
    EXPECT_EQ(NSData(bytes, 3), NSData(std::span(bytes)));
    EXPECT_NE(NSData(bytes, 2), NSData(bytes, 3));
    EXPECT_NE(NSData(), NSData(bytes, 0));
    const NSData a(bytes, 3);
    const NSData b = a;
    EXPECT_TRUE(a.isSameObject(b));
    EXPECT_FALSE(a.isSameObject(NSData(bytes, 3)));
}

TEST(Data, ReadsWholeRegularFiles)
{
    TemporaryDirectory directory;
    // The explicit length keeps the bytes after the embedded NUL; without it the string would end
    // at "a".
    const std::string content("a\0b\xff", 4);
    const NSData data = NSData::dataWithContentsOfFile(directory.write("f", content).c_str());
    ASSERT_FALSE(data.isNil());
    EXPECT_EQ(data.chars(), content);

    const NSData empty = NSData::dataWithContentsOfFile(directory.file("e", ""));
    ASSERT_FALSE(empty.isNil());
    EXPECT_EQ(empty.length(), 0u);

    // Sizes reported for /proc files are 0; their contents are still read.
    const NSData status = NSData::dataWithContentsOfFile("/proc/self/status");
    ASSERT_FALSE(status.isNil());
    EXPECT_NE(status.chars().find("Name:"), std::string_view::npos);
}

// A FIFO without a writer would block a plain open for reading, and /dev/zero never reaches an
// end, so a reader that did not turn them away would hang here.
TEST(Data, UnreadableFilesAreNil)
{
    TemporaryDirectory directory;
    const auto fifo = directory.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = directory.write("big", std::string(100, 'x'));
    const std::string paths[] = {
        "", (directory.path() / "missing").string(), directory.path().string(), fifo.string(), "/dev/zero",
    };
    for (const std::string& path : paths)
        EXPECT_TRUE(NSData::dataWithContentsOfFile(path.c_str()).isNil()) << path;
    EXPECT_TRUE(NSData::dataWithContentsOfFile(NSString()).isNil());
    // As a C string this path would be cut to "a", so a name containing NUL gives nil instead of
    // opening another file.
    EXPECT_TRUE(NSData::dataWithContentsOfFile(NSString(std::u16string_view(u"a\0b", 3))).isNil());
    // The limit is inclusive: 100 bytes pass a limit of 100, and a limit of 99 gives nil, not a
    // truncated result.
    EXPECT_TRUE(NSData::dataWithContentsOfFile(big.c_str(), 99).isNil());
    EXPECT_EQ(NSData::dataWithContentsOfFile(big.c_str(), 100).length(), 100u);
}

TEST(Data, TakesOverBulkBuffers)
{
    BulkBuffer buffer = BulkBuffer::allocate(BulkBuffer::kHugeBlockSize + 10);
    ASSERT_TRUE(buffer);
    buffer.data()[0] = 42;
    // The address is saved before the move, since the buffer gives up its memory to the data
    // object.
    const std::uint8_t* bytes = buffer.data();
    const NSData data = NSData::withBulkBytes(std::move(buffer), 5);
    EXPECT_EQ(data.bytes(), bytes); // no copy
    EXPECT_EQ(data.length(), 5u);
    EXPECT_EQ(data.bytes()[0], 42);
    // A length beyond the buffer's 4 bytes is refused, and a null buffer gives nil even for length
    // 0.
    EXPECT_TRUE(NSData::withBulkBytes(BulkBuffer::allocate(4), 5).isNil());
    EXPECT_TRUE(NSData::withBulkBytes(BulkBuffer(), 0).isNil());
}

TEST(BulkAllocator, ContainersGrowAcrossTheHugeBlockSize)
{
    // From malloc'd blocks to mapped ones and back to empty, with the values
    // kept at each move; a mapped block starts on a huge-page boundary.
    std::vector<std::uint64_t, BulkAllocator<std::uint64_t>> values;
    // Two huge blocks' worth of elements plus three, so the final storage is certainly larger than
    // one huge block.
    const std::size_t count = 2 * BulkBuffer::kHugeBlockSize / sizeof(std::uint64_t) + 3;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(i * 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % BulkBuffer::kHugeBlockSize, 0u);
    // Sampling keeps the check short; 4099 elements are 32792 bytes, so each sample falls 24 bytes
    // further into a 4096-byte page.
    for (std::size_t i = 0; i < count; i += 4099)
        ASSERT_EQ(values[i], i * 7) << i;
    EXPECT_EQ(values.back(), (count - 1) * 7);
    // Resizing alone keeps the capacity; shrink_to_fit is what requests the move back to a small
    // block.
    values.resize(5);
    values.shrink_to_fit();
    EXPECT_EQ(values, (std::vector<std::uint64_t, BulkAllocator<std::uint64_t>> { 0, 7, 14, 21, 28 }));
}

TEST(MutableData, IsZeroFilledAndGrows)
{
    NSMutableData data = NSMutableData::dataWithLength(5);
    ASSERT_EQ(data.length(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(data.bytes()[i], 0);
    data.mutableBytes()[0] = 7;
    data.appendBytes("xyz", 3);
    // Five bytes plus three appended make 8, so growing to 10 adds the two zeros that end the
    // expected array.
    data.setLength(10);
    const NSData copy = data.copy();
    const std::uint8_t expected[] = { 7, 0, 0, 0, 0, 'x', 'y', 'z', 0, 0 };
    EXPECT_EQ(copy, NSData(expected, sizeof expected));
    data.setLength(2);
    EXPECT_EQ(data.length(), 2u);
    data.setLength(4);
    EXPECT_EQ(data.bytes()[2], 0); // bytes past a shrink come back as zeros
}

TEST(MutableData, ManySmallAppendsStayLinear)
{
    // Storage that grew on every append, whether or not the bytes fitted,
    // asked for exabytes after a few dozen appends.
    NSMutableData data;
    std::size_t expectedSum = 0;
    for (std::size_t i = 0; i < 100000; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        data.appendBytes(&byte, 1);
        // This holds for i = 0, 7, ..., 99995, which is 100000 / 7 + 1 = 14286 times, giving a
        // final length of 114286. The added bytes must be zero, or the sum below would differ.
        if (i % 7 == 0)
            data.setLength(data.length() + 1);
        expectedSum += byte;
    }
    std::size_t sum = 0;
    for (const std::uint8_t byte : data.span())
        sum += byte;
    EXPECT_EQ(data.length(), 100000u + 100000u / 7 + 1);
    EXPECT_EQ(sum, expectedSum);
}

} // namespace
} // namespace welmo
