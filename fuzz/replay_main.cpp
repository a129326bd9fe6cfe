// Replays inputs through a fuzz target without libFuzzer, so that the normal
// build (GCC, the sanitizers of the debug preset) runs every checked-in corpus
// file as a test: replay DIR_OR_FILE... feeds each file, those of a directory
// in name order, to LLVMFuzzerTestOneInput. A breach aborts as under libFuzzer;
// no input at all is a failure too, so that a moved corpus cannot pass unseen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Only some targets set themselves up once; weak, so that the others link.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        // Absolute, because a target may change the working directory.
        const fs::path given = fs::absolute(argv[i]);
        if (!fs::exists(given)) {
            std::fprintf(stderr, "replay: no such file or directory: %s\n", given.c_str());
            std::exit(1);
        }
        if (!fs::is_directory(given)) {
            files.push_back(given);
            continue;
        }
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(given)) {
            if (entry.is_regular_file()) found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<fs::path> files = inputs(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input in the paths given\n");
        return 1;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path& file : files) {
        // A buffer of exactly the input's size, as libFuzzer hands it over,
        // so that AddressSanitizer sees a read past its end.
        const size_t size = static_cast<size_t>(fs::file_size(file));
        const auto bytes = std::make_unique<uint8_t[]>(size);
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(size))) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 1;
        }
        std::fprintf(stderr, "replay: %s\n", file.c_str());
        LLVMFuzzerTestOneInput(bytes.get(), size);
    }
    std::fprintf(stderr, "replay: %zu inputs\n", files.size());
    return 0;
}
