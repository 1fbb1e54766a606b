// SHA-256 throughput and RSA-3072 signature verification time.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/crypto_bench.exe
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/big_int.h"
#include "common/sha256.h"
#include "common/sha256_blocks.h"
#include "common/signature.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main() {
    const size_t kTotal = 64u << 20, kChunk = 1u << 20;
    std::vector<uint8_t> chunk(kChunk);
    uint32_t seed = 12345;
    for (auto& b : chunk) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);

    double best = 0;
    for (int run = 0; run < 3; ++run) {
        SHA256Context context;
        SHA256Init(&context);
        auto start = std::chrono::steady_clock::now();
        for (size_t done = 0; done < kTotal; done += kChunk) SHA256Update(chunk.data(), kChunk, &context);
        uint8_t digest[32];
        SHA256Final(digest, &context);
        double mbps = (kTotal / 1048576.0) / Seconds(start);
        if (mbps > best) best = mbps;
    }
    std::printf("SHA-256 over 64 MB: %.0f MB/s (best of 3, %s)\n", best,
                SHA256HasAcceleration() ? "SHA extensions" : "portable");

    // The portable block function alone, as on processors without the SHA extensions.
    best = 0;
    for (int run = 0; run < 3; ++run) {
        uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        auto start = std::chrono::steady_clock::now();
        for (size_t done = 0; done < kTotal; done += kChunk) SHA256BlocksPortable(state, chunk.data(), kChunk / 64);
        double mbps = (kTotal / 1048576.0) / Seconds(start);
        if (mbps > best) best = mbps;
    }
    std::printf("SHA-256 portable blocks over 64 MB: %.0f MB/s (best of 3)\n", best);

    // A verifying pair for the built-in data-file key: D := S^e mod n for a fixed S.
    const BigInt& n = GetBuiltInKeyModulus(BuiltInKey::DataFile);
    const BigInt& e = GetPublicKeyExponent();
    BigInt s = n.ShiftRight(7).Add(BigInt(12345));
    std::wstring signature = Wide(s.ToHexString());
    std::wstring digest = Wide(s.ModPow(e, n).ToHexString());

    const int kVerifies = 200;
    int ok = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kVerifies; ++i) ok += VerifyRSASignature(n, digest, signature, e) ? 1 : 0;
    double ms = Seconds(start) * 1000.0 / kVerifies;
    std::printf("RSA-%d verify: %.3f ms per signature (%d of %d verified)\n", n.GetBitLength(), ms, ok,
                kVerifies);
    return ok == kVerifies ? 0 : 1;
}
