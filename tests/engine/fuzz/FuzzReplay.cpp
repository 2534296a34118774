// Runs a fuzzer's entry point over saved inputs, without libFuzzer: so the
// seed corpus goes through every build, the sanitizers' too. Each argument
// is a file or a folder of files; no input at all is a failure, since it
// means a wrong path.

#include "tests/engine/fuzz/FuzzInput.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>

namespace {

std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    if (!file && !file.eof())
        return std::nullopt;
    return bytes;
}

std::vector<std::filesystem::path> Inputs(const std::filesystem::path& argument) {
    if (!std::filesystem::is_directory(argument))
        return {argument};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argument))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& path : Inputs(argv[i])) {
            auto input = ReadFile(path);
            if (!input) {
                std::cerr << "cannot read " << path << '\n';
                return 1;
            }
            // An exact-size copy, as libFuzzer passes, so that AddressSanitizer
            // sees a read past the input.
            auto data = std::make_unique<uint8_t[]>(input->size());
            std::copy(input->begin(), input->end(), data.get());
            LLVMFuzzerTestOneInput(data.get(), input->size());
            ++replayed;
        }
    }
    std::cout << "replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}
