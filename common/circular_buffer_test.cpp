/*
 * Exercises the vector pool and the ring buffer that draws its storage from it. Most tests use a
 * pool of their own; one observes the process-wide pool through Message. The ring tests write
 * patterned bytes, move the indexes past the end of the storage and compare what At or Read yields
 * with a plain vector. A local pool is declared before the buffers that use it, so it is still
 * there when their destructors hand storage back.
 */
#include "common/circular_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/message.h"

using namespace ZestCommon;

namespace {

// The factor 7 is odd, so the sequence repeats after 256 bytes and not sooner, and bytes shifted
// by a small distance do not compare equal. With seed 3 it runs 3, 10, 17.
std::vector<unsigned char> Pattern(int n, int seed)
{
    std::vector<unsigned char> bytes(n);
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
    return bytes;
}

// Reads through At, which consumes nothing, so a test can check the contents and go on using the
// buffer.
std::vector<unsigned char> Unread(const CircularBuffer& buffer)
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < buffer.GetSize(); ++i)
        bytes.push_back(buffer.At(i));
    return bytes;
}

TEST(BufferPool, NewVectorsArePowersOfTwoFrom1024)
{
    BufferPool pool;
    struct Case {
        size_t request, size;
    } cases[] = {{0, 1024}, {1, 1024}, {1024, 1024}, {1025, 2048}, {8192, 8192}, {9000, 16384}};
    // The returned vectors are dropped without Release, so the pool stays empty and every request
    // makes a new vector.
    for (const Case& c : cases)
        EXPECT_EQ(pool.Get(c.request).size(), c.size) << c.request;
}

TEST(BufferPool, RecyclesFirstReleasedAndGrowsItWhenSmall)
{
    BufferPool pool;
    ByteVector a = pool.Get(1024);
    ByteVector b = pool.Get(4096);
    // Moving a vector hands over its heap block, so the data address later tells which storage
    // came back.
    const unsigned char* aData = a.data();
    const unsigned char* bData = b.data();
    pool.Release(std::move(a));
    pool.Release(std::move(b));
    EXPECT_EQ(pool.GetPooledCount(), 2u);
    EXPECT_EQ(pool.GetPooledBytes(), 1024u + 4096u);

    ByteVector first = pool.Get(512);
    EXPECT_EQ(first.data(), aData);
    EXPECT_EQ(first.size(), 1024u);
    ByteVector second = pool.Get(100);
    EXPECT_EQ(second.data(), bData);  // a large pooled vector is not shrunk
    EXPECT_EQ(second.size(), 4096u);
    EXPECT_EQ(pool.GetPooledCount(), 0u);

    pool.Release(std::move(first));
    // The pooled 1024-byte vector is grown to exactly 3000. Rounding up to a power of two applies
    // to new vectors, where this request would give 4096.
    EXPECT_EQ(pool.Get(3000).size(), 3000u);
}

TEST(BufferPool, KeepsABoundedNumberOfVectorsAndBytes)
{
    BufferPool pool;
    for (size_t i = 0; i < BufferPool::kMaxVectors + 8; ++i)
        pool.Release(ByteVector(1024));
    EXPECT_EQ(pool.GetPooledCount(), BufferPool::kMaxVectors);

    BufferPool big;
    // Two halves of 4 MiB fill the 8 MiB limit exactly, which is still allowed; the next 1024
    // bytes would pass it and are refused.
    big.Release(ByteVector(BufferPool::kMaxBytes / 2));
    big.Release(ByteVector(BufferPool::kMaxBytes / 2));
    big.Release(ByteVector(1024));
    big.Release(ByteVector(BufferPool::kMaxBytes + 1));
    EXPECT_EQ(big.GetPooledCount(), 2u);
    EXPECT_EQ(big.GetPooledBytes(), BufferPool::kMaxBytes);
}

TEST(BufferPool, AfterTeardownReleasedVectorsAreFreed)
{
    BufferPool pool;
    pool.Release(ByteVector(1024));
    pool.Teardown();
    EXPECT_EQ(pool.GetPooledCount(), 0u);
    pool.Release(ByteVector(1024));
    EXPECT_EQ(pool.GetPooledCount(), 0u);
    EXPECT_EQ(pool.Get(10).size(), 1024u);
    {
        CircularBuffer buffer(pool);
        unsigned char byte = 1;
        buffer.Write(&byte, 1);
    }
    EXPECT_EQ(pool.GetPooledCount(), 0u);
}

TEST(BufferPool, SharedByThreads)
{
    BufferPool pool;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&pool, &mismatches, t] {
            for (int i = 0; i < 300; ++i) {
                CircularBuffer buffer(pool);
                // Lengths stay within 100 to 9099. Those above 8191 make the buffer grow while
                // other threads use the same pool.
                std::vector<unsigned char> data = Pattern(100 + (i * 37 + t) % 9000, t);
                buffer.Write(data.data(), static_cast<int>(data.size()));
                if (Unread(buffer) != data)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(pool.GetPooledCount(), 1u);
    EXPECT_LE(pool.GetPooledCount(), BufferPool::kMaxVectors);
    EXPECT_LE(pool.GetPooledBytes(), BufferPool::kMaxBytes);
}

TEST(BufferPool, ShortMessagesReuseTheProcessPool)
{
    BufferPool& pool = BufferPool::Instance();
    { Message first; first.WriteBits(1, 10); }
    // Earlier tests may have left vectors in this pool too, so the loop compares with the count
    // found here, not with a fixed number.
    size_t pooled = pool.GetPooledCount();
    ASSERT_GE(pooled, 1u);
    for (int i = 0; i < 100; ++i) {
        Message message;
        message.WriteBits(static_cast<uint32_t>(i), 46);
        EXPECT_EQ(pool.GetPooledCount(), pooled - 1);
    }
    EXPECT_EQ(pool.GetPooledCount(), pooled);
}

TEST(CircularBuffer, GrowsBeforeItWouldFill)
{
    BufferPool pool;
    CircularBuffer buffer(pool);
    EXPECT_EQ(buffer.GetCapacity(), 8192);
    // One slot has to stay free: with 8192 bytes stored the two indexes would be equal and GetSize
    // would give 0. So 8191 bytes fit and one more doubles the storage.
    std::vector<unsigned char> data = Pattern(8191, 3);
    buffer.Write(data.data(), 8191);
    EXPECT_EQ(buffer.GetCapacity(), 8192);
    EXPECT_EQ(buffer.GetSize(), 8191);
    unsigned char more = 0xAB;
    buffer.Write(&more, 1);
    EXPECT_EQ(buffer.GetCapacity(), 16384);
    data.push_back(more);
    EXPECT_EQ(Unread(buffer), data);

    CircularBuffer large(pool);
    std::vector<unsigned char> nine = Pattern(9000, 5);
    large.Write(nine.data(), 9000);
    EXPECT_EQ(large.GetCapacity(), 16384);
    EXPECT_EQ(Unread(large), nine);
}

TEST(CircularBuffer, WrapsAroundAndGrowsWhileWrapped)
{
    BufferPool pool;
    CircularBuffer buffer(pool);
    std::vector<unsigned char> head = Pattern(8000, 1);
    buffer.Write(head.data(), 8000);
    std::vector<unsigned char> taken(7000);
    ASSERT_EQ(buffer.Read(taken.data(), 7000), 7000);
    EXPECT_EQ(taken, std::vector<unsigned char>(head.begin(), head.begin() + 7000));

    // 1000 unread at the end of the storage; 2000 more go in 192 + 1808 bytes.
    std::vector<unsigned char> expected(head.begin() + 7000, head.end());
    std::vector<unsigned char> tail = Pattern(2000, 2);
    buffer.Write(tail.data(), 2000);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(buffer.GetCapacity(), 8192);
    // The write index is now 1808 and the read index 7000: (1808 - 7000 + 8192) % 8192 = 3000.
    EXPECT_EQ(buffer.GetSize(), 3000);
    EXPECT_EQ(Unread(buffer), expected);

    // Growing from a wrapped state keeps the order.
    std::vector<unsigned char> big = Pattern(6000, 9);
    // 3000 + 6000 = 9000 bytes do not fit in 8192, so the storage doubles once.
    buffer.Write(big.data(), 6000);
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(buffer.GetCapacity(), 16384);
    EXPECT_EQ(Unread(buffer), expected);

    std::vector<unsigned char> all(20000);
    EXPECT_EQ(buffer.Read(all.data(), 20000), 9000);
    all.resize(9000);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_EQ(buffer.Read(all.data(), 1), 0);
}

TEST(CircularBuffer, LinearizeKeepsTheUnreadBytes)
{
    BufferPool pool;
    CircularBuffer buffer(pool);
    std::vector<unsigned char> data = Pattern(8100, 4);
    buffer.Write(data.data(), 8100);
    // A null destination discards the bytes. 100 remain near the end of the storage, so the next
    // 500 split into 92 there and 408 at the start.
    buffer.Read(nullptr, 8000);
    buffer.Write(data.data(), 500);  // wraps
    std::vector<unsigned char> expected(data.begin() + 8000, data.end());
    expected.insert(expected.end(), data.begin(), data.begin() + 500);
    buffer.Linearize();
    EXPECT_EQ(Unread(buffer), expected);
    // The old storage went back to the pool.
    EXPECT_EQ(pool.GetPooledCount(), 1u);
}

TEST(CircularBuffer, RejectsIndexesOutsideTheUnreadBytes)
{
    BufferPool pool;
    CircularBuffer buffer(pool);
    EXPECT_THROW(buffer.At(0), std::out_of_range);
    unsigned char bytes[2] = {1, 2};
    buffer.Write(bytes, 2);
    // A negative count and a null source write nothing and do not throw; the size stays 2.
    buffer.Write(bytes, -1);
    buffer.Write(nullptr, 5);
    EXPECT_EQ(buffer.GetSize(), 2);
    EXPECT_EQ(buffer.At(1), 2);
    EXPECT_THROW(buffer.At(2), std::out_of_range);
    EXPECT_THROW(buffer.At(-1), std::out_of_range);
}

}  // namespace
