// Helpers of the tests of the C API (include/lhx.h): a reader and (with
// LHX_EXPERIMENTAL) a writer that free themselves, an input through the caller's functions that hands out bytes in
// pieces of a chosen size and fails where a test asks, and a walk over an
// archive that gathers what the API handed out, in the manner of the
// program's test mode (-t): member after member, every byte read, to the
// first failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "lhx.h"

namespace apitest {

struct ReaderCloser {
    void operator()(lhx_reader* r) const { lhx_close(r); }
};
using Reader = std::unique_ptr<lhx_reader, ReaderCloser>;

#ifdef LHX_EXPERIMENTAL
struct WriterFree {
    void operator()(lhx_writer* w) const { lhx_writer_free(w); }
};
using Writer = std::unique_ptr<lhx_writer, WriterFree>;
#endif

using e2e::slashed;

// The bytes must outlive the reader: a temporary may not be handed in.
inline Reader openMemory(const std::string& bytes, const lhx_options* options = nullptr) {
    return Reader(lhx_open_memory(bytes.data(), bytes.size(), options));
}
Reader openMemory(std::string&& bytes, const lhx_options* options = nullptr) = delete;

// An input in memory read through lhx_io, in pieces of at most `piece` bytes.
// skip, and seek with size, are handed to the reader only when asked for.
// A fault can be planted: reads stop short of failReadAt and then return -1.
class CallbackInput {
public:
    explicit CallbackInput(std::string bytes) : bytes_(std::move(bytes)) {}

    size_t piece = std::numeric_limits<size_t>::max();
    bool withSkip = false;
    uint64_t skipMost = std::numeric_limits<uint64_t>::max();  // one skip passes over at most this many bytes
    bool withSeek = false;                                     // seek and size
    std::optional<uint64_t> failReadAt;
    bool failOnce = false;  // the planted read failure happens once; then the input reads on
    bool failSkip = false;
    bool failSeek = false;
    bool readTooMuch = false;  // a read claims one byte more than it was asked for

    uint64_t readCalls = 0;
    uint64_t skipCalls = 0;
    uint64_t bytesSkipped = 0;

    lhx_io io() const {
        lhx_io io = LHX_IO_INIT;
        io.read = &CallbackInput::read;
        if (withSkip) io.skip = &CallbackInput::skip;
        if (withSeek) {
            io.seek = &CallbackInput::seek;
            io.size = &CallbackInput::size;
        }
        return io;
    }

    Reader open(const lhx_options* options = nullptr) {
        const lhx_io functions = io();
        return Reader(lhx_open_callbacks(&functions, this, options));
    }

private:
    static CallbackInput& self(void* user) { return *static_cast<CallbackInput*>(user); }

    static ptrdiff_t read(void* user, void* buffer, size_t size) {
        CallbackInput& in = self(user);
        ++in.readCalls;
        if (in.readTooMuch) return static_cast<ptrdiff_t>(size) + 1;
        uint64_t end = in.bytes_.size();
        if (in.failReadAt) {
            if (in.at_ >= *in.failReadAt) {
                if (in.failOnce) in.failReadAt.reset();
                return -1;
            }
            end = std::min<uint64_t>(end, *in.failReadAt);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>({size, in.piece, end - std::min(end, in.at_)}));
        if (n > 0) std::memcpy(buffer, in.bytes_.data() + in.at_, n);
        in.at_ += n;
        return static_cast<ptrdiff_t>(n);
    }

    static int64_t skip(void* user, uint64_t count) {
        CallbackInput& in = self(user);
        ++in.skipCalls;
        if (in.failSkip) return -1;
        const uint64_t n =
            std::min<uint64_t>({count, in.skipMost, in.bytes_.size() - std::min<uint64_t>(in.bytes_.size(), in.at_)});
        in.at_ += n;
        in.bytesSkipped += n;
        return static_cast<int64_t>(n);
    }

    static int seek(void* user, uint64_t offset) {
        CallbackInput& in = self(user);
        if (in.failSeek || offset > in.bytes_.size()) return -1;
        in.at_ = offset;
        return 0;
    }

    static int64_t size(void* user) { return static_cast<int64_t>(self(user).bytes_.size()); }

    std::string bytes_;
    uint64_t at_ = 0;
};

// One member as the API handed it out.
struct Member {
    std::string line;  // the path, or "path -> target" for a link: the line the program prints
    int kind = -1;
    std::string bytes;
};

// What a walk met: the members in order and the first failure.
struct Walk {
    std::vector<Member> members;
    std::string failure;  // lhx_error() at the first failure, "" for none
    int code = LHX_OK;
    bool inRead = false;  // the failure came from lhx_read() of the last member, not from lhx_next()

    std::string lines() const {
        std::string text;
        for (const Member& m : members) text += m.line + "\n";
        return text;
    }
};

// The member's bytes, read with buffers of bufferSize; false and the failure
// in walk when lhx_read fails.
inline bool readMember(lhx_reader* reader, size_t bufferSize, Member& member, Walk& walk) {
    std::vector<char> buffer(bufferSize);
    for (;;) {
        const ptrdiff_t n = lhx_read(reader, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            walk.failure = lhx_error(reader);
            walk.code = lhx_error_code(reader);
            walk.inRead = true;
            return false;
        }
        if (static_cast<size_t>(n) > bufferSize) {
            ADD_FAILURE() << "lhx_read handed out " << n << " bytes into a buffer of " << bufferSize;
            return false;
        }
        member.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
}

// Every member read to its end, up to the first failure, as the program's test mode goes.
inline Walk walkArchive(lhx_reader* reader, size_t bufferSize = 65536) {
    Walk walk;
    const lhx_entry* entry = nullptr;
    int status;
    while ((status = lhx_next(reader, &entry)) == 1) {
        Member member;
        member.kind = lhx_entry_kind(entry);
        member.line = lhx_entry_path(entry);
        if (member.kind == LHX_LINK) member.line += std::string(" -> ") + lhx_entry_link_target(entry);
        const bool read = readMember(reader, bufferSize, member, walk);
        walk.members.push_back(std::move(member));
        if (!read) return walk;
    }
    if (status < 0) {
        walk.failure = lhx_error(reader);
        walk.code = lhx_error_code(reader);
    }
    return walk;
}

}  // namespace apitest
