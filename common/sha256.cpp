/*
 * Hashes a byte stream in 64-byte blocks. A context goes through SHA256Init, any number of
 * SHA256Update calls and one SHA256Final, which also clears it, so it needs SHA256Init again
 * before reuse. Update keeps an incomplete block in the buffer and passes full blocks to
 * Transform, which picks the processor's instructions or the portable code. Both take and leave
 * the state as eight words in the same order, so they are interchangeable between calls.
 */
#include "common/sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include "common/sha256_blocks.h"

namespace {

// Read one word at a time by SHA_ROUND and four at a time by the accelerated version, so the order
// matters to both.
const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined. The calls here all
// pass constants in that range.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted by
// 24, would not fit a signed int. The bytes 61 62 63 80 give 0x61626380.
inline uint32_t LoadBigEndian(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before. (A
// message schedule in vector registers measured slower than this scalar one.)
#define SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                    \
    do {                                                                                        \
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +      \
                      kRound[i] + w[i];                                                         \
        uint32_t ab = a ^ b;                                                                    \
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + (b ^ (ab & bc));               \
        bc = ab;                                                                                \
        d += t1;                                                                                \
        h = t1 + t2;                                                                            \
    } while (0)

}  // namespace

void SHA256BlocksPortable(uint32_t state[8], const uint8_t* block, size_t blocks) {
    // SHA_ROUND uses w and bc by name, so both must exist under these names where it is expanded.
    uint32_t w[64];
    for (; blocks > 0; --blocks, block += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Seeds the value the first round expects from a round before it. After that each round
        // leaves its a ^ b here, which is b ^ c for the next one.
        uint32_t bc = b ^ c;
        // Eight rounds per pass with the variables renamed instead of shuffled.
        for (int i = 0; i < 64; i += 8) {
            // A round writes its new first word into h and its new fifth word into d, so the next
            // line passes h first and shifts the rest by one. After eight lines each name is back
            // in its own place, which the next pass and the additions below rely on.
            SHA_ROUND(a, b, c, d, e, f, g, h, i + 0);
            SHA_ROUND(h, a, b, c, d, e, f, g, i + 1);
            SHA_ROUND(g, h, a, b, c, d, e, f, i + 2);
            SHA_ROUND(f, g, h, a, b, c, d, e, i + 3);
            SHA_ROUND(e, f, g, h, a, b, c, d, i + 4);
            SHA_ROUND(d, e, f, g, h, a, b, c, i + 5);
            SHA_ROUND(c, d, e, f, g, h, a, b, i + 6);
            SHA_ROUND(b, c, d, e, f, g, h, a, i + 7);
        }
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
    }
}

// The processor's SHA extensions. The stack is realigned because 32-bit Windows callers only
// keep it 4-byte aligned and the spilled vectors need 16.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
void SHA256BlocksAccelerated(uint32_t state[8], const uint8_t* block, size_t blocks) {
    // Reverses the bytes within each 32-bit word, the vector counterpart of LoadBigEndian.
    const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The SHA instructions want the words grouped as ABEF and CDGH, not as ABCD and EFGH. These
    // four steps regroup them, and the steps after the loop undo it. Loads are unaligned because
    // the state is only an array of 32-bit words.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);        // CDGH

    for (; blocks > 0; --blocks, block += 64) {
        const __m128i abefSave = state0, cdghSave = state1;
        __m128i m[4];
#pragma GCC unroll 16
        // Each pass does rounds 4g to 4g+3. m is a ring of the last sixteen schedule words, and
        // m[g & 3] holds the four that this pass needs.
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), kByteSwap);
            __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // Two rounds from the low two words of msg. The result is the new ABEF, and the old
            // ABEF serves as the new CDGH, so the second call below swaps the roles and both names
            // are right again after it.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Finishes the four words for the next pass. At g = 3 this makes words 16 to 19: the
            // shift by 4 bytes picks words 9 to 12, those seven places back, and msg2 adds the
            // part that depends on the two words before. At g = 14 it makes the last ones, 60 to
            // 63.
            if (g >= 3 && g <= 14) {
                __m128i& next = m[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, m[g & 3]);
            }
            // Moves the upper two words down for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Starts the words needed three passes later. It must follow the block above, which
            // still reads m[(g - 1) & 3] unchanged. After g = 12 no later words are left to
            // prepare.
            if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool SHA256HasAcceleration() {
    // Evaluated on the first call and then kept, so later calls do not query the processor.
    static const bool has = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
        // Overwrites c, which is why the flags of the first query were taken out before. A
        // processor without this leaf counts as having no acceleration.
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ssse3 && sse41 && (b & bit_SHA) != 0;
    }();
    return has;
}

namespace {

void Transform(uint32_t state[8], const uint8_t* block, size_t blocks) {
    if (SHA256HasAcceleration())
        SHA256BlocksAccelerated(state, block, blocks);
    else
        SHA256BlocksPortable(state, block, blocks);
}

}  // namespace

void SHA256Init(SHA256Context* context) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    context->count[0] = context->count[1] = 0;
    std::memcpy(context->state, kInitial, sizeof kInitial);
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void SHA256Update(const void* data, size_t length, SHA256Context* context) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    // Taken before the count changes: the fill level of the buffer is not stored but follows from
    // the byte count.
    size_t used = context->count[0] & 63u;
    uint32_t low = context->count[0] + static_cast<uint32_t>(length);
    // An unsigned sum smaller than before has wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so one is
    // carried into the high word.
    if (low < context->count[0]) ++context->count[1];
    context->count[0] = low;

    if (used != 0) {
        size_t take = 64 - used;
        if (length < take) {
            std::memcpy(context->buffer + used, in, length);
            return;
        }
        std::memcpy(context->buffer + used, in, take);
        Transform(context->state, context->buffer, 1);
        in += take;
        length -= take;
    }
    // Full blocks are hashed straight from the input. With 60 bytes buffered and 100 given, 4
    // complete the buffer, 64 are hashed here and 32 are kept for later.
    if (length >= 64) {
        Transform(context->state, in, length / 64);
        in += length & ~static_cast<size_t>(63);
        length &= 63;
    }
    if (length) std::memcpy(context->buffer, in, length);
}

void SHA256Final(uint8_t digest[32], SHA256Context* context) {
    // Must be computed before the padding goes through SHA256Update, which adds to the same count.
    uint64_t bits = ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) << 3;
    uint8_t tail[72];
    size_t used = context->count[0] & 63u;
    // Padding and the 8 length bytes must end on a block edge. With 55 bytes used the padding is 1
    // (55 + 1 + 8 = 64); with 56 it is 64 (56 + 64 + 8 = 128), the largest case, which fills all
    // 72 bytes of tail.
    size_t padLength = (used < 56 ? 56 : 120) - used;
    std::memset(tail, 0, sizeof tail);
    tail[0] = 0x80;
    for (int i = 0; i < 8; ++i) tail[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // This completes the last block, so the state is final and the buffer is empty afterwards.
    SHA256Update(tail, padLength + 8, context);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<uint8_t>(context->state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(context->state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(context->state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(context->state[i]);
    }
    std::memset(context, 0, sizeof *context);
}

void SHA256Digest(const void* data, size_t length, uint8_t digest[32]) {
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(data, length, &context);
    SHA256Final(digest, &context);
}

std::wstring SHA256DigestText(const uint8_t digest[32]) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text(64, L'0');
    for (int i = 0; i < 32; ++i) {
        // High half first: the byte 0xBA becomes "BA".
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return text;
}
