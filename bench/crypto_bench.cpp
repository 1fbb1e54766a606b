// SHA-256 throughput and RSA-3072 signature verification time, each beside mbedTLS (built by
// tools/bench-refs with the same compiler and flags) in the same run, interleaved, best of 9.
// Run under Wine from the build folder (after tools/bench-refs and tools/build):
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/crypto_bench.exe
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/big_int.h"
#include "common/sha256.h"
#include "common/sha256_blocks.h"
#include "common/signature.h"

#ifdef BENCH_HAVE_MBEDTLS
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#endif

namespace {

// Seconds of one call of fn, the best of `rounds`; each round repeats fn `repeat` times.
double BestSeconds(const std::function<void()>& fn, int repeat) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat;
}

// Runs the two interleaved, `rounds` times; keeps each one's best.
void Interleaved(const std::function<void()>& ours, const std::function<void()>& ref, int repeat, double& bestOurs,
                 double& bestRef) {
    bestOurs = bestRef = 1e30;
    for (int round = 0; round < 9; ++round) {
        bestOurs = std::min(bestOurs, BestSeconds(ours, repeat));
        if (ref) bestRef = std::min(bestRef, BestSeconds(ref, repeat));
    }
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main() {
    const size_t kSize = 16u << 20;
    std::vector<uint8_t> data(kSize);
    uint32_t seed = 12345;
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    const double mb = kSize / 1048576.0;

    std::function<void()> ref;
    double ours = 0, theirs = 0;
    uint8_t digest[32];
#ifdef BENCH_HAVE_MBEDTLS
    ref = [&] { mbedtls_sha256_ret(data.data(), data.size(), digest, 0); };
#endif
    Interleaved([&] {
        SHA256Context context;
        SHA256Init(&context);
        SHA256Update(data.data(), data.size(), &context);
        SHA256Final(digest, &context);
    }, ref, 1, ours, theirs);
    std::printf("SHA-256 (%s): %.0f MB/s", SHA256HasAcceleration() ? "SHA extensions" : "portable", mb / ours);
    if (ref) std::printf(", mbedTLS %.0f MB/s, ratio %.2fx", mb / theirs, theirs / ours);
    std::printf("\n");

    // The block function used on processors without the SHA extensions.
    Interleaved([&] {
        uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        SHA256BlocksPortable(state, data.data(), data.size() / 64);
    }, ref, 1, ours, theirs);
    std::printf("SHA-256 portable blocks: %.0f MB/s", mb / ours);
    if (ref) std::printf(", mbedTLS %.0f MB/s, ratio %.2fx", mb / theirs, theirs / ours);
    std::printf("\n");

    // A verifying pair for the built-in data-file key: D := S^e mod n for a fixed S.
    const BigInt& n = GetBuiltInKeyModulus(BuiltInKey::DataFile);
    const BigInt& e = GetPublicKeyExponent();
    BigInt s = n.ShiftRight(7).Add(BigInt(12345));
    const std::string sHex = s.ToHexString(), nHex = n.ToHexString();
    std::wstring signature = Wide(sHex);
    std::wstring digestText = Wide(s.ModPow(e, n).ToHexString());
    int failures = 0;
    ref = nullptr;
#ifdef BENCH_HAVE_MBEDTLS
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    mbedtls_mpi N, E;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&E);
    mbedtls_mpi_read_string(&N, 16, nHex.c_str());
    mbedtls_mpi_read_string(&E, 16, "10001");
    const size_t bytes = (n.GetBitLength() + 7) / 8;
    std::vector<unsigned char> in(bytes), out(bytes);
    {
        mbedtls_mpi S;
        mbedtls_mpi_init(&S);
        mbedtls_mpi_read_string(&S, 16, sHex.c_str());
        mbedtls_mpi_write_binary(&S, in.data(), bytes);
        mbedtls_mpi_free(&S);
    }
    if (mbedtls_rsa_import(&rsa, &N, nullptr, nullptr, nullptr, &E) != 0 || mbedtls_rsa_complete(&rsa) != 0) {
        std::printf("mbedTLS: cannot import the key\n");
        return 1;
    }
    ref = [&] { failures += mbedtls_rsa_public(&rsa, in.data(), out.data()) != 0; };
#endif
    Interleaved([&] { failures += !VerifyRSASignature(n, digestText, signature, e); }, ref, 50, ours, theirs);
    std::printf("RSA-%d verify (e = 65537): %.1f us", n.GetBitLength(), ours * 1e6);
    if (ref) std::printf(", mbedTLS public operation %.1f us, ratio %.2fx its time", theirs * 1e6, ours / theirs);
    std::printf("\n");
#ifdef BENCH_HAVE_MBEDTLS
    mbedtls_rsa_free(&rsa);
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&E);
#endif
    if (failures) std::printf("%d verifications failed\n", failures);
    return failures ? 1 : 0;
}
