// The C API's writer adding to an archive on disk: the old members come out
// byte for byte whatever archiver wrote them, a new member replaces an old
// one of its path, a missing archive is made, and an archive that cannot be
// trusted, a failure or a writer freed unclosed leaves the old file as it was
// and no file of the writer's behind.
#define LHX_EXPERIMENTAL
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "EndToEndSupport.h"
#include "TestSupport.h"
#include "WrittenArchives.h"
#include "lhx.h"

namespace {

namespace fs = std::filesystem;

using apitest::Writer;

class ApiAppend : public e2e::EndToEnd {
protected:
    fs::path archive() { return scratch() / "a.lzh"; }

    // Adds files of these paths and texts to the archive; the close's status.
    int append(const std::vector<std::pair<std::string, std::string>>& files) {
        Writer w(lhx_writer_open_append(archive().string().c_str(), nullptr));
        for (const auto& [path, text] : files) {
            lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
            entry.path = path.c_str();
            entry.mtime = 1700000000;
            if (lhx_writer_add_bytes(w.get(), &entry, text.data(), text.size()) != 0) break;
        }
        const int closed = lhx_writer_close(w.get());
        error_ = lhx_writer_error(w.get());
        return closed;
    }

    // "path=bytes" of every member, as the reader gives them.
    std::string contents() {
        const std::string bytes = e2e::readFile(archive());
        apitest::Reader reader = apitest::openMemory(bytes);
        const apitest::Walk walk = apitest::walkArchive(reader.get());
        EXPECT_EQ(walk.failure, "");
        std::string text;
        for (const apitest::Member& m : walk.members) text += m.line + "=" + m.bytes + "\n";
        return text;
    }

    // Everything in the archive's folder but the archive.
    std::vector<std::string> strays() {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(scratch())) {
            if (e.path() != archive()) found.push_back(e.path().filename().string());
        }
        return found;
    }

    std::string error_;
};

TEST_F(ApiAppend, MakesAMissingArchiveThenReplacesAndAdds) {
    ASSERT_EQ(append({{"a.txt", "first a"}, {"d/b.txt", "first b"}}), 0) << error_;
    EXPECT_EQ(contents(), "a.txt=first a\nd/b.txt=first b\n");
    ::chmod(archive().c_str(), 0640);

    // The replacing member goes after the kept ones; "./d//b.txt" is the path "d/b.txt".
    ASSERT_EQ(append({{"./d//b.txt", "second b"}, {"c.txt", "c"}}), 0) << error_;
    EXPECT_EQ(contents(), "a.txt=first a\nd/b.txt=second b\nc.txt=c\n");
    EXPECT_EQ(fs::status(archive()).permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_EQ(strays(), std::vector<std::string>{});
    lhatest::keepWrittenArchive("api-append.lzh", lhatest::bytesOf(e2e::readFile(archive())));
}

// Methods never written here, levels 0 to 3, comments and extended headers of every kind.
TEST_F(ApiAppend, KeepsEveryMemberOfOtherArchiversByteForByte) {
    for (const char* name : {"lh1-level0.lzh", "lh5-level3.lzh", "lz5-level2.lzh", "amiga-comment-level1.lzh",
                             "os9-68k-level1.lzh", "names-cp932-level1.lzh", "pm2-level0.pma"}) {
        SCOPED_TRACE(name);
        const std::string old = e2e::readFile(e2e::fixturePath(name));
        // Where the members end: before the end marker and any padding of 0x1A bytes.
        const size_t end = old.find_last_not_of('\x1A');
        ASSERT_EQ(old[end], '\0');
        e2e::writeFile(archive(), old);
        const std::string before = contents();
        ASSERT_EQ(append({{"new.txt", "new"}}), 0) << error_;
        const std::string now = e2e::readFile(archive());
        EXPECT_EQ(now.substr(0, end), old.substr(0, end));
        EXPECT_EQ(contents(), before + "new.txt=new\n");
        EXPECT_EQ(now.back(), '\0');
    }
}

TEST_F(ApiAppend, RefusesWhatItCannotTrustAndChangesNothing) {
    const std::string good = e2e::readFile(e2e::fixturePath("lh5-level2.lzh"));
    std::string badCrc = good;
    badCrc[21] = static_cast<char>(badCrc[21] ^ 0x01);  // the header's CRC-16
    const std::string cut = good.substr(0, good.size() - 40);
    const std::string inProgram = std::string("MZ\x90 a program, then its archive. ") + std::string(480, '\0') + good;
    for (const std::string* bad : std::initializer_list<const std::string*>{&badCrc, &cut, &inProgram}) {
        e2e::writeFile(archive(), *bad);
        Writer w(lhx_writer_open_append(archive().string().c_str(), nullptr));
        EXPECT_NE(lhx_writer_error_code(w.get()), LHX_OK);
        if (bad == &inProgram) {
            EXPECT_EQ(std::string(lhx_writer_error(w.get())),
                      archive().string() + ": an archive inside a program is not updated");
        }
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = "x.txt";
        EXPECT_EQ(lhx_writer_add_bytes(w.get(), &entry, "x", 1), -1);
        EXPECT_EQ(lhx_writer_close(w.get()), -1);
        EXPECT_EQ(e2e::readFile(archive()), *bad);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

// The old archive is walked again on close: damage met then stops the close.
TEST_F(ApiAppend, AFailedCloseOrAFreeUnclosedLeavesTheOldArchive) {
    const std::string good = e2e::readFile(e2e::fixturePath("lh5-level2.lzh"));
    std::string badCrc = good;
    badCrc[21] = static_cast<char>(badCrc[21] ^ 0x01);
    lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
    entry.path = "x.txt";
    for (const bool damagedBeforeClose : {true, false}) {
        e2e::writeFile(archive(), good);
        Writer w(lhx_writer_open_append(archive().string().c_str(), nullptr));
        ASSERT_EQ(lhx_writer_add_bytes(w.get(), &entry, "x", 1), 0) << lhx_writer_error(w.get());
        if (damagedBeforeClose) {
            e2e::writeFile(archive(), badCrc);
            EXPECT_EQ(lhx_writer_close(w.get()), -1);
            EXPECT_EQ(e2e::readFile(archive()), badCrc);
        }
        w.reset();
        EXPECT_EQ(e2e::readFile(archive()), damagedBeforeClose ? badCrc : good);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
}

}  // namespace
