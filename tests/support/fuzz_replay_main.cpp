// Replay driver for libFuzzer targets built without libFuzzer (g++ builds): feeds the
// target every file of the corpus paths given on the command line, then a fixed set of
// inputs derived from them (every prefix and single-byte mutations), so the parser
// behind the target runs over truncated and damaged data on every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Run(const std::string& input) {
    std::vector<std::uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

void Derive(const std::string& seed) {
    for (std::size_t n = 0; n < seed.size() && n < 4096; n += 1 + n / 16) {
        Run(seed.substr(0, n));
    }
    static const char kBytes[] = {'\0', '\n', '"', '{', '}', '=', '#', '9', '\xff', '\\'};
    for (std::size_t i = 0; i < seed.size() && i < 2048; i += 1 + i / 32) {
        for (char b : kBytes) {
            std::string mutated = seed;
            mutated[i] = b;
            Run(mutated);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds{""};
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    for (const auto& seed : seeds) {
        Run(seed);
        Derive(seed);
    }
    std::printf("replayed %zu seeds\n", seeds.size());
    return 0;
}
