#pragma once
// The hostile-input campaign: readers, their seeds and hostile tables, and the caps each input
// runs under.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace campaign {

struct Input {
    std::string name;
    std::string bytes;
};

struct Reader {
    std::string name;
    // Well-formed files the mutations start from.
    std::function<std::vector<Input>()> seeds;
    // Inputs built to hit known weak spots, run whole before any mutation.
    std::function<std::vector<Input>()> hostile;
    // Reads the file at path as the product would; any outcome but a crash, an escaped exception,
    // a hang or a blow-up is fine.
    std::function<void(const std::string& path)> read;
    // The heap the reader may hold at once, beyond what it held before: perByte x input + fixed.
    double memoryPerByte;
    int64_t memoryFixed;
};

// Every reader, in the order "all" runs them.
std::vector<Reader> Readers();

// The folder of this program (where the stand-in DLLs are) and a scratch folder for a reader's
// own files (images beside a font, and so on).
const std::string& ProgramFolder();
const std::string& ScratchFolder();

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace campaign
