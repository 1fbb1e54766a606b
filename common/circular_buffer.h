#pragma once
// A byte ring buffer whose storage vectors are recycled through a process-wide pool, so that
// building many short messages does not allocate after the first. No Win32 here.
#include <cstddef>
#include <mutex>
#include <vector>

namespace ZestCommon {

typedef std::vector<unsigned char> ByteVector;

// Free byte vectors kept for reuse. Safe to use from any thread. The pool is bounded: beyond
// kMaxVectors vectors or kMaxBytes bytes a released vector is freed instead of kept.
class BufferPool {
public:
    static constexpr size_t kMaxVectors = 32;
    static constexpr size_t kMaxBytes = 8u << 20;
    static constexpr size_t kMinSize = 1024;

    BufferPool() = default;
    ~BufferPool() { Teardown(); }
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The process-wide pool. It outlives every static object: after the teardown at exit it still
    // answers, allocating and freeing instead of pooling.
    static BufferPool& Instance();

    // A pooled vector (grown to n bytes when smaller), else a new one whose size is the smallest
    // power of two that is at least kMinSize and at least n. Throws std::bad_alloc.
    ByteVector Get(size_t n);
    void Release(ByteVector&& vector);
    // Stops pooling and frees what is kept.
    void Teardown();

    size_t GetPooledCount() const;
    size_t GetPooledBytes() const;

private:
    mutable std::mutex mLock;
    std::vector<ByteVector> mFree;
    size_t mFreeBytes = 0;
    bool mAlive = true;
};

class CircularBuffer {
public:
    // Storage comes from the given pool (the process-wide one by default), which must outlive it.
    CircularBuffer();
    explicit CircularBuffer(BufferPool& pool);
    virtual ~CircularBuffer();
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Grows the storage (doubling) until the bytes fit. Throws std::length_error beyond
    // kMaxCapacity, std::bad_alloc when memory runs out; the buffer is unchanged then.
    void Write(const void* bytes, int n);
    // Takes up to n unread bytes (into bytes, unless it is null); returns how many.
    int Read(void* bytes, int n);
    // Moves the unread bytes to the start of a fresh vector of the same capacity.
    void Linearize();

    int GetSize() const { return (mWriteIndex - mReadIndex + GetCapacity()) % GetCapacity(); }
    int GetCapacity() const { return static_cast<int>(mStorage.size()); }
    // The i-th unread byte. Throws std::out_of_range outside 0 .. GetSize() - 1.
    unsigned char& At(int i);
    unsigned char At(int i) const;

    static constexpr int kMaxCapacity = 1 << 30;

private:
    void CopyOut(unsigned char* dest, int n) const;

    BufferPool& mPool;
    ByteVector mStorage;
    int mWriteIndex = 0;
    int mReadIndex = 0;
};

}  // namespace ZestCommon
