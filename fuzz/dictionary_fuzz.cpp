// Dictionary files (one recognisable character or word per line): read, or
// refused with std::runtime_error; read entries decode class ids to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "glyphrun/rec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kov_fuzz::MemoryFile file;
    file.assign(data, size);
    const std::string path = file.path().string();
    std::vector<std::string> entries;
    try {
        entries = glyphrun::read_dictionary_file(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const std::string& e : entries) {
        if (e.find('\n') != std::string::npos) std::abort();
        if (!e.empty() && (e.front() == '\r' || e.back() == '\r')) std::abort();
    }
    const glyphrun::CTCLabelDecode decoder{glyphrun::CharacterSource(path)};
    const std::vector<std::string>& classes = decoder.character();
    if (classes.size() != entries.size() + 2 || classes.front() != "blank" || classes.back() != " ") std::abort();

    // The input's bytes as a sequence of class ids, decoded with and without
    // repeat removal; every id is inside the list, so nothing may throw.
    std::vector<std::int64_t> ids;
    std::vector<float> probs;
    for (std::size_t i = 0; i < size && i < 64; ++i) {
        ids.push_back(static_cast<std::int64_t>(data[i] % classes.size()));
        probs.push_back(static_cast<float>(data[i]) / 255.0f);
    }
    for (bool remove_repeats : {false, true}) {
        const auto results = decoder.decode({ids}, {probs}, remove_repeats);
        if (results.size() != 1 || !(results[0].score >= 0.0 && results[0].score <= 1.0)) std::abort();
    }
    return 0;
}
