// The C API's reading loop, timed by ./dev.sh bench beside the program:
// every member of an archive read with lhx_read into one 64 KiB buffer and
// dropped, each member checked as its last byte is read. Prints the members
// and bytes read; exit status 1 with the library's message on a failure.
#include <cstdio>
#include <vector>

#include "lhx.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: api_read ARCHIVE\n");
        return 2;
    }
    lhx_reader* reader = lhx_open_path(argv[1], nullptr);
    if (reader == nullptr) return 1;
    std::vector<char> buffer(65536);
    const lhx_entry* entry = nullptr;
    unsigned long long members = 0, bytes = 0;
    int status;
    while ((status = lhx_next(reader, &entry)) == 1) {
        ptrdiff_t n;
        while ((n = lhx_read(reader, buffer.data(), buffer.size())) > 0) bytes += static_cast<unsigned long long>(n);
        if (n < 0) break;
        ++members;
    }
    const bool failed = status != 0;
    if (failed) std::fprintf(stderr, "api_read: %s\n", lhx_error(reader));
    lhx_close(reader);
    if (!failed) std::printf("%llu members, %llu bytes\n", members, bytes);
    return failed ? 1 : 0;
}
