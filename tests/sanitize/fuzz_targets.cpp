// libFuzzer targets over the readers that build natively; FUZZ_TARGET picks one per program.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/big_int.h"
#include "common/bit_buffer.h"
#include "common/property_bag.h"
#include "common/sha256.h"
#include "common/xml_parser.h"
#include "framework/desc_parser.h"
#include "framework/image_manager.h"
#include "framework/sound_file.h"
#include "testsupport/xml_same_parse.h"

namespace {

// Readers that take a path get the input in a file of this process's own.
std::string InFile(const uint8_t* data, size_t size)
{
    // Built once per process: the process id keeps fuzzers running side by side out of each
    // other's input, and "wb" replaces the previous input on each run.
    static const std::string path = "/tmp/sanitize-fuzz-" + std::to_string(getpid());
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        fwrite(data, 1, size, file);
        fclose(file);
    }
    return path;
}

void ReadXml(const std::string& bytes)
{
    ZestCommon::XMLParser parser;
    parser.SetStringSource(bytes);
    ZestCommon::XMLElement element;
    // The elements are thrown away; the loop is there to make the reader walk the whole input
    // until it reports no more.
    while (parser.NextElement(element)) {
    }
}

// A file's bytes, parsed as its signature check read them, against the file itself.
void CompareFileAndBytes(const uint8_t* data, size_t size)
{
    const std::string path = InFile(data, size);
    ZestCommon::XMLParser file, bytes;
    file.OpenFile(path);
    bytes.OpenFileBytes(std::string(reinterpret_cast<const char*>(data), size), path);
    // A difference in results is no memory error, so the trap turns it into a crash that libFuzzer
    // records with its input.
    if (!testsupport::SameXMLParse(file, bytes))
        __builtin_trap();
}

class AnyCommand : public Zest::DescParser {
public:
    // Accepts each command, so the handler itself never gives the parser a reason to stop.
    bool HandleCommand(const Zest::ListDataElement&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
#if defined(FUZZ_XML_TEXT)
    ReadXml(bytes);
#elif defined(FUZZ_XML_COMPILED)
    // The prefix spares the fuzzer from finding the magic bytes. The first input byte then falls
    // where CompileXML writes its mode byte, 0 or 1.
    ReadXml(std::string("BINXML", 6) + bytes);
#elif defined(FUZZ_XML_FILE_BYTES)
    CompareFileAndBytes(data, size);
#elif defined(FUZZ_PROPERTY_BAG)
    ZestCommon::PropertyBag().ParseFile(InFile(data, size));
#elif defined(FUZZ_DESCRIPTION)
    AnyCommand().LoadDescriptor(InFile(data, size));
#elif defined(FUZZ_GIF)
    delete ImageLib::LoadGIF(InFile(data, size));
#elif defined(FUZZ_SOUND)
    Zest::MemorySoundSource source(data, size);
    Zest::WaveLayout wave;
    // The callback returns true for whatever it is handed. The AU reader below gets the same
    // source whatever this scan returned.
    Zest::ScanWaveFile(source, [](const std::string&, uint64_t) { return true; }, &wave);
    Zest::AuLayout au;
    Zest::ReadAuHeader(source, &au);
#elif defined(FUZZ_BIT_BUFFER)
    ZestCommon::BitBuffer buffer;
    // The size test comes first: it guards data[0] and keeps size - 1 from wrapping. The bytes
    // after the first are the buffer's content.
    if (size > 0 && buffer.WriteBytes(data + 1, static_cast<unsigned>(size - 1))) {
        // The first byte chooses the reads.
        for (int i = 0; i < 64; ++i) {
            uint32_t u32;
            int32_t i32;
            uint16_t u16;
            std::string text;
            std::wstring wide;
            bool more = true;
            // Three bits starting at bit i % 8 pick the read, and the choices repeat every eight
            // rounds. With 0x1A, round 0 gives 2 (a raw 16-bit read), round 1 gives 5 (the
            // default) and round 3 gives 3 (a string).
            switch ((data[0] >> (i % 8)) & 7) {
            case 0: more = buffer.ReadUInt32(u32, ZestCommon::BitBuffer::MODE_COMPRESSED); break;
            case 1: more = buffer.ReadInt32(i32, ZestCommon::BitBuffer::MODE_COMPRESSED); break;
            case 2: more = buffer.ReadUInt16(u16, ZestCommon::BitBuffer::MODE_RAW); break;
            case 3: more = buffer.ReadString(text); break;
            case 4: more = buffer.ReadWString(wide); break;
            default: more = buffer.ReadUInt32(u32, ZestCommon::BitBuffer::MODE_RAW); break;
            }
            if (!more)
                break;
        }
    }
#elif defined(FUZZ_BIG_INT)
    // "base exponent modulus" in hexadecimal.
    const size_t a = bytes.find(' '), b = a == std::string::npos ? a : bytes.find(' ', a + 1);
    // Without two spaces b is npos and the input is skipped. For "2 a 7", a is 1 and b is 3,
    // giving "2", "a" and "7". The size limit bounds the cost of the arithmetic.
    if (b != std::string::npos && size < 2048) {
        const BigInt base(bytes.substr(0, a).c_str());
        const BigInt exponent(bytes.substr(a + 1, b - a - 1).c_str());
        const BigInt modulus(bytes.substr(b + 1).c_str());
        // ModPow is tried only with a positive modulus, and the 64-bit cap on the exponent keeps
        // one input from running too long.
        if (!modulus.IsZero() && !modulus.IsNegative() && exponent.GetBitLength() <= 64)
            base.ModPow(exponent, modulus);
        // A zero modulus is replaced by 7 so that Mod has a divisor; a negative one does get here.
        base.Multiply(modulus).Mod(modulus.IsZero() ? BigInt(7) : modulus);
    }
#elif defined(FUZZ_SHA256)
    // One pass and a piecewise pass give the same digest.
    uint8_t whole[32], pieces[32];
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(data, size, &context);
    SHA256Final(whole, &context);
    SHA256Init(&context);
    for (size_t at = 0; at < size;) {
        // The byte at the current position sets the piece length, 1 to 97: a byte of 200 gives 1 +
        // 6 = 7. The 1 guarantees progress, and min keeps the last piece inside the input.
        const size_t n = std::min<size_t>(size - at, 1 + data[at] % 97);
        SHA256Update(data + at, n, &context);
        at += n;
    }
    SHA256Final(pieces, &context);
    if (std::memcmp(whole, pieces, 32) != 0)
        __builtin_trap();
#else
#error "FUZZ_TARGET names no target"
#endif
    return 0;
}
