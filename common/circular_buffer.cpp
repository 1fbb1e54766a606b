/*
 * Implements a growing byte queue on ring storage borrowed from a shared pool. A CircularBuffer
 * takes a vector when built, may trade it for another when it straightens its contents, and hands
 * it back when destroyed. The pool guards its free list with a mutex, while the buffer's own
 * methods take no lock. Equal read and write indexes mean empty, so at least one byte of storage
 * stays unused.
 */
#include "common/circular_buffer.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace ZestCommon {

BufferPool& BufferPool::Instance()
{
    // Never destroyed: a buffer held by a static object may be released after the teardown below,
    // and must still find a working lock.
    static BufferPool* pool = new BufferPool();
    return *pool;
}

namespace {

// Created during static initialisation, so the pool is alive from then on; its destructor is the
// teardown at exit.
struct PoolTeardown {
    PoolTeardown() { BufferPool::Instance(); }
    ~PoolTeardown() { BufferPool::Instance().Teardown(); }
} gPoolTeardown;

size_t NewVectorSize(size_t n)
{
    size_t size = BufferPool::kMinSize;
    while (size < n) {
        if (size > (~size_t(0)) / 2)
            throw std::bad_alloc();
        size *= 2;
    }
    return size;
}

}  // namespace

// Hands out the oldest pooled vector whatever its size and enlarges it if needed. The result has
// at least n bytes, may be larger, and can still hold old data.
ByteVector BufferPool::Get(size_t n)
{
    ByteVector vector;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mFree.empty()) {
            vector = std::move(mFree.front());
            mFree.erase(mFree.begin());
            mFreeBytes -= vector.size();
        }
    }
    // Release refuses empty vectors, so empty here means the pool had none. Resizing happens after
    // the lock is dropped, so other threads do not wait for it.
    if (vector.empty()) {
        vector.resize(NewVectorSize(n));
    } else if (vector.size() < n) {
        vector.resize(n);
    }
    return vector;
}

void BufferPool::Release(ByteVector&& vector)
{
    // Declared before the lock, so a vector that is turned away is freed after the mutex is
    // unlocked. The caller's vector is given up either way.
    ByteVector released(std::move(vector));
    if (released.empty())
        return;
    std::lock_guard<std::mutex> lock(mLock);
    if (!mAlive || mFree.size() >= kMaxVectors || released.size() > kMaxBytes - mFreeBytes)
        return;  // freed on leaving
    mFreeBytes += released.size();
    mFree.push_back(std::move(released));
}

void BufferPool::Teardown()
{
    // Swapped out under the lock but freed after it. Later releases find mAlive false and are not
    // pooled.
    std::vector<ByteVector> freed;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAlive = false;
        freed.swap(mFree);
        mFreeBytes = 0;
    }
}

size_t BufferPool::GetPooledCount() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mFree.size();
}

size_t BufferPool::GetPooledBytes() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mFreeBytes;
}

CircularBuffer::CircularBuffer() : CircularBuffer(BufferPool::Instance()) {}

CircularBuffer::CircularBuffer(BufferPool& pool) : mPool(pool), mStorage(pool.Get(8192)) {}

CircularBuffer::~CircularBuffer()
{
    mPool.Release(std::move(mStorage));
}

void CircularBuffer::CopyOut(unsigned char* dest, int n) const
{
    // Copies in up to two runs: with capacity 8192 and read index 8190, 5 bytes come as 2 from the
    // end and 3 from the start.
    int first = GetCapacity() - mReadIndex;
    if (first > n)
        first = n;
    memcpy(dest, mStorage.data() + mReadIndex, first);
    memcpy(dest + first, mStorage.data(), n - first);
}

void CircularBuffer::Linearize()
{
    if (mReadIndex == 0)
        return;
    int size = GetSize();
    // The pooled vector can be larger than the old one, so the capacity may grow here.
    ByteVector fresh = mPool.Get(mStorage.size());
    CopyOut(fresh.data(), size);
    mStorage.swap(fresh);
    mPool.Release(std::move(fresh));
    mReadIndex = 0;
    mWriteIndex = size;
}

void CircularBuffer::Write(const void* bytes, int n)
{
    if (bytes == nullptr || n <= 0)
        return;
    // A write never fills the storage completely: equal indexes must keep meaning empty.
    if (static_cast<long long>(GetSize()) + n >= kMaxCapacity)
        throw std::length_error("circular buffer too large");
    while (GetSize() + n >= GetCapacity()) {
        // Wrapped contents must be straightened before the resize, since the new space opens at
        // the end, between their two runs.
        Linearize();
        if (GetCapacity() > kMaxCapacity / 2)
            throw std::length_error("circular buffer too large");
        mStorage.resize(mStorage.size() * 2);
    }
    const unsigned char* source = static_cast<const unsigned char*>(bytes);
    int first = GetCapacity() - mWriteIndex;
    if (first > n)
        first = n;
    memcpy(mStorage.data() + mWriteIndex, source, first);
    memcpy(mStorage.data(), source + first, n - first);
    // A write that ends exactly at the end of the storage wraps the index to 0.
    mWriteIndex = (mWriteIndex + n) % GetCapacity();
}

int CircularBuffer::Read(void* bytes, int n)
{
    int size = GetSize();
    if (n > size)
        n = size;
    if (n <= 0)
        return 0;
    // A null destination discards the bytes: they are still consumed and counted.
    if (bytes != nullptr)
        CopyOut(static_cast<unsigned char*>(bytes), n);
    mReadIndex = (mReadIndex + n) % GetCapacity();
    return n;
}

// Index 0 is the oldest unread byte, wherever it lies in the storage.
unsigned char& CircularBuffer::At(int i)
{
    if (i < 0 || i >= GetSize())
        throw std::out_of_range("circular buffer index");
    return mStorage[(mReadIndex + i) % GetCapacity()];
}

unsigned char CircularBuffer::At(int i) const
{
    if (i < 0 || i >= GetSize())
        throw std::out_of_range("circular buffer index");
    return mStorage[(mReadIndex + i) % GetCapacity()];
}

}  // namespace ZestCommon
