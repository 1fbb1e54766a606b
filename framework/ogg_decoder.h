#pragma once
// Ogg Vorbis sounds for the sound manager, decoded whole with the integer Vorbis decoder.
#include "framework/sound_manager.h"

namespace Zest {

class OggDecoder : public DSoundDecoder {
public:
    bool Decode(DSoundManager* manager, int id, const std::string& path, DWORD bufferFlags) override;
};

}  // namespace Zest
