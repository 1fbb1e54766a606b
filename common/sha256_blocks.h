#pragma once
// The block functions behind SHA256Update: the portable one and the one using the processor's
// SHA extensions (callable only when SHA256HasAcceleration()), exposed so both can be tested.
#include <cstddef>
#include <cstdint>

void SHA256BlocksPortable(uint32_t state[8], const uint8_t* blocks, size_t count);
void SHA256BlocksAccelerated(uint32_t state[8], const uint8_t* blocks, size_t count);
bool SHA256HasAcceleration();
