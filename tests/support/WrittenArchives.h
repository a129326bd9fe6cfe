// Archives the tests write, kept for the tools outside the suite: each is
// copied into the directory that LHX_WRITER_OUT names, when it is set, where
// CI runs the format lint over them (scripts/lint-written.sh). A copy that
// cannot be made is no failure of the test: the lint then finds it missing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace lhatest {

// `name` must be unique across the suites (the tests that write it prefix it).
inline void keepWrittenArchive(const std::string& name, std::span<const uint8_t> archive) {
    const char* dir = std::getenv("LHX_WRITER_OUT");
    if (dir == nullptr || *dir == '\0') return;
    if (std::FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb")) {
        std::fwrite(archive.data(), 1, archive.size(), f);
        std::fclose(f);
    }
}

}  // namespace lhatest
