/*
 * Checks the hash from outside and inside. Digest drives a context through the public calls, whole
 * or in pieces, and returns the hexadecimal text for comparison with known digests. The last test
 * calls both block functions directly, because the public path uses only one of them on a given
 * processor.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/sha256_blocks.h"

namespace {

// Copying character by character is enough because the digest text is plain ASCII.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string Digest(const std::string& data, size_t piece = 0) {
    SHA256Context context;
    SHA256Init(&context);
    if (piece == 0) {
        SHA256Update(data.data(), data.size(), &context);
    } else {
        // The last piece may be shorter. For an empty message SHA256Update is not called at all,
        // and the digest must still be right.
        for (size_t at = 0; at < data.size(); at += piece)
            SHA256Update(data.data() + at, std::min(piece, data.size() - at), &context);
    }
    uint8_t out[32];
    SHA256Final(out, &context);
    return Narrow(SHA256DigestText(out));
}

struct Vector {
    std::string message;
    const char* digest;
};

std::vector<Vector> FipsVectors() {
    return {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
        {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
}

TEST(SHA256, FipsVectorsWholeAndInPieces) {
    for (const Vector& v : FipsVectors()) {
        EXPECT_EQ(Digest(v.message), v.digest) << v.message.size() << " bytes";
        // Pieces that straddle the 64-byte blocks in every way.
        for (size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 1000u})
            EXPECT_EQ(Digest(v.message, piece), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
}

TEST(SHA256, PaddingAtBlockEdges) {
    // Lengths around the padding boundary (55/56 bytes) against digests from an independent tool.
    EXPECT_EQ(Digest(std::string(55, 'a')), "9F4390F8D30C2DD92EC9F095B65E2B9AE9B0A925A5258E241C9F1E910F734318");
    EXPECT_EQ(Digest(std::string(56, 'a')), "B35439A4AC6F0948B6D6F9E3C6AF0F5F590CE20F1BDE7090EF7970686EC6738A");
    // A full block leaves the buffer empty, so the padding forms a block of its own.
    EXPECT_EQ(Digest(std::string(64, 'a')), "FFE054FE7AE0CB6DC65C3AF9B61D5209F439851DB43D0BA5997337DF154668EB");
}

TEST(SHA256, AcceleratedBlocksMatchPortable) {
    if (!SHA256HasAcceleration()) GTEST_SKIP() << "no SHA extensions on this processor";
    std::vector<uint8_t> data(64 * 37);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 1;
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (size_t blocks : {1u, 2u, 37u}) {
        // Different words in each place would expose a mix-up in the regrouping of the state, and
        // 0xFFFFFFFF makes wraparound likely in the additions.
        uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}, b[8];
        std::memcpy(b, a, sizeof a);
        SHA256BlocksPortable(a, data.data(), blocks);
        SHA256BlocksAccelerated(b, data.data(), blocks);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << blocks;
    }
}

}  // namespace
