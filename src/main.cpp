// lhx: extracts the members of LHA archives below "testout".
//
// With arguments, each is an archive name; without, names are read at the
// prompt "Enter filename: " until the input ends. Any failure stops the whole
// program with one line "lhx: <message>" on standard error and status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "FileSystem.h"
#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "OutputTree.h"

namespace {

void extractArchive(const std::string& name) {
    if (!FileSystem::isFile(name)) {
        std::fputs("not found:", stdout);
        std::fwrite(name.data(), 1, name.size(), stdout);
        std::fputc('\n', stdout);
        return;
    }
    FileSystem::ArchiveFile file(name);
    Lha::MemberSequence members(file);
    while (members.next()) OutputTree::writeMember(members);
}

// One line without its terminator (LF, or CR LF).
std::string readLine() {
    std::string line;
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) {
            if (std::ferror(stdin)) Lha::fail(std::string("<stdin>: read line: ") + std::strerror(errno));
            if (line.empty()) Lha::fail("<stdin>: read line: end of file");
            return line;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        line += static_cast<char>(c);
    }
}

[[noreturn]] void promptLoop() {
    for (;;) {
        std::fputs("Enter filename: ", stdout);
        std::fflush(stdout);
        extractArchive(readLine());
    }
}

int stop(const char* message) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::fprintf(stderr, "lhx: %s\n", message);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) promptLoop();
        for (int i = 1; i < argc; ++i) extractArchive(argv[i]);
    } catch (const Lha::Error& e) {
        return stop(e.what());
    } catch (const std::bad_alloc&) {
        return stop("out of memory");
    } catch (const std::exception& e) {
        return stop(e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
}
