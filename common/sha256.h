#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-2).
struct SHA256Context {
    uint32_t count[2];  // bytes hashed so far, low word first
    uint32_t state[8];
    uint8_t buffer[64];
};

void SHA256Init(SHA256Context* context);
void SHA256Update(const void* data, size_t length, SHA256Context* context);
void SHA256Final(uint8_t digest[32], SHA256Context* context);
// The digest of one buffer.
void SHA256Digest(const void* data, size_t length, uint8_t digest[32]);

// The 32 digest bytes as 64 upper-case hexadecimal digits.
std::wstring SHA256DigestText(const uint8_t digest[32]);
