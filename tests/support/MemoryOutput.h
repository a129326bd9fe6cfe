// An output in memory for the C API's writer (lhx.h, LHX_EXPERIMENTAL),
// through lhx_write_io: seek and truncate handed over only when asked for,
// and a fault that can be planted (the write that would pass failAt fails).
// Shared by the API tests and the writer's fuzz target; the user must define
// LHX_EXPERIMENTAL before including lhx.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lhx.h"

namespace apitest {

class MemoryOutput {
public:
    bool withSeek = false;
    std::optional<size_t> failAt;
    std::string bytes;
    size_t writeCalls = 0;

    lhx_write_io io() const {
        lhx_write_io io = LHX_WRITE_IO_INIT;
        io.write = &MemoryOutput::write;
        if (withSeek) {
            io.seek = &MemoryOutput::seek;
            io.truncate = &MemoryOutput::truncate;
        }
        return io;
    }

private:
    static MemoryOutput& self(void* user) { return *static_cast<MemoryOutput*>(user); }
    static int write(void* user, const void* data, size_t size) {
        MemoryOutput& out = self(user);
        ++out.writeCalls;
        if (out.failAt && out.at_ + size > *out.failAt) return -1;
        out.bytes.replace(out.at_, std::min(size, out.bytes.size() - out.at_), static_cast<const char*>(data), size);
        out.at_ += size;
        return 0;
    }
    static int seek(void* user, uint64_t offset) {
        MemoryOutput& out = self(user);
        if (offset > out.bytes.size()) return -1;
        out.at_ = static_cast<size_t>(offset);
        return 0;
    }
    static int truncate(void* user, uint64_t length) {
        MemoryOutput& out = self(user);
        if (length > out.bytes.size()) return -1;
        out.bytes.resize(static_cast<size_t>(length));
        out.at_ = out.bytes.size();
        return 0;
    }

    size_t at_ = 0;
};

}  // namespace apitest
