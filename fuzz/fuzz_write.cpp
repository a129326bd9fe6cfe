// libFuzzer target: archives written by the library's writer
// (encode/ArchiveWriter.h), read back by the reader (decode/Archive.h).
//
// The input is taken apart into a small tree of members (files of runs,
// noise, repeats of earlier bytes and the input's own bytes; directories;
// links), names from a small alphabet with non-ASCII and Japanese letters,
// times, modes and owners, and the writer's options: method, effort, header
// level, name encoding, attributes, threads. Each file comes from a source that can
// start again or from one that cannot, handing out pieces of random sizes,
// of known or unknown size. A member the writer refuses is left out (the
// archive is written again without it, as a failed add() spoils the sink).
// The archive is then walked: it must hold exactly the members written, in
// order, each with the same path, kind, link target, time (none for 0, as the
// reader takes it), mode, owner ids and bytes, its member check passing; any
// failure of the reader is a breach.
//
// The same members then go through the C API's writer (lhx.h), into an
// output that seeks or one that cannot: files pushed in their pieces or
// handed over whole, the method changed between members, and calls out of
// order mixed in at random (a write or an end outside a member, a begin, an
// add, a change of method or a close inside one), each of which must fail
// with LHX_ERR_USAGE and leave the output as it was. The archive is read back
// through the C API's reader: the same members, kinds, targets, times and
// bytes, every member check passing.
//
// Last, the archive goes to a file and the C API's writer adds to it: files
// of new paths and of paths it holds. Read back, it must hold the old
// members no new one replaced, with their bytes, then the new ones.
#define LHX_EXPERIMENTAL
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.h"
#include "Cp932Table.h"
#include "common/MemoryInput.h"
#include "decode/Archive.h"
#include "encode/ArchiveWriter.h"
#include "PipeSource.h"
#include "format/Entry.h"
#include "FuzzSupport.h"
#include "MemoryOutput.h"
#include "lhx.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The input's bytes, one choice at a time; zeros once it is used up.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | byte();
        return v;
    }
    // 0 .. n - 1 (n at least 1, at most 2^16).
    uint32_t below(uint32_t n) { return (uint32_t{byte()} << 8 | byte()) % n; }
    bool done() const { return at_ >= size_; }
    std::span<const uint8_t> rest() const { return {data_ + at_, size_ - at_}; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Noise from a seed: the members' random bytes cost the input four bytes.
uint64_t nextRandom(uint64_t& state) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
}

constexpr size_t totalBytesLimit = 256 * 1024;
constexpr int membersLimit = 12;

// Letters of names: ASCII (with a space and a dot), accented, and Japanese,
// some with a CP932 form in the tests' table (Cp932Table.h) and some without.
const char* const letters[] = {"a",  "b",  "c",  "Z",  "0",  "_",  "-",  " ", ".",  "é", "ß", "€",
                               "日", "本", "あ", "漢", "ー", "ソ", "表", "ü", "中", "~", "!", "x"};

std::string component(Choices& in) {
    std::string name;
    const uint32_t length = 1 + in.below(8);
    for (uint32_t k = 0; k < length; ++k) name += letters[in.below(std::size(letters))];
    if (name == "." || name == "..") name = "dot" + name;  // "." is dropped, ".." refused: not this target's matter
    return name;
}

Bytes contents(Choices& in, size_t room) {
    Bytes out;
    const uint32_t pieces = in.below(6);
    for (uint32_t p = 0; p < pieces && out.size() < room; ++p) {
        const uint32_t kind = in.below(5);
        size_t count = 1 + (size_t{in.below(1 << 16)} >> in.below(16));
        count = std::min(count, room - out.size());
        if (kind == 0) {  // a run
            out.insert(out.end(), count, in.byte());
        } else if (kind == 1) {  // noise
            uint64_t state = in.u32();
            for (size_t k = 0; k < count; ++k) out.push_back(static_cast<uint8_t>(nextRandom(state)));
        } else if (kind == 2 && !out.empty()) {  // a repeat of earlier bytes, overlapping or not
            const size_t distance = 1 + in.below(static_cast<uint32_t>(std::min<size_t>(out.size(), 1 << 16)));
            for (size_t k = 0; k < count; ++k) out.push_back(out[out.size() - distance]);
        } else if (kind == 3) {  // few distinct bytes
            uint64_t state = in.u32();
            const uint32_t spread = 1 + in.below(4);
            for (size_t k = 0; k < count; ++k) out.push_back(static_cast<uint8_t>('a' + nextRandom(state) % spread));
        } else {  // the input's own bytes
            const std::span<const uint8_t> rest = in.rest();
            out.insert(out.end(), rest.begin(),
                       rest.begin() + static_cast<std::ptrdiff_t>(std::min(count, rest.size())));
        }
    }
    return out;
}

using lhatest::PipeSource;

struct Item {
    lhx::MemberDescription member;
    Bytes data;
    bool pipe = false;
    size_t piece = 0;
};

std::string joined(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& c : path) out += (out.empty() ? "" : "/") + c;
    return out;
}

struct Written {
    std::vector<uint8_t> archive;
    std::vector<size_t> members;  // indices of the items written, in order
};

// The archive of the items but those in `left`; the first refusal adds its
// item to `left` and gives nothing.
std::optional<Written> write(const std::vector<Item>& items, const lhx::WriterOptions& options,
                             std::vector<bool>& left) {
    lhx::MemoryArchiveSink sink;
    lhx::ArchiveWriter writer(sink, options);
    Written out;
    for (size_t k = 0; k < items.size(); ++k) {
        if (left[k]) continue;
        const Item& item = items[k];
        lhx::MemorySource memory(item.data);
        PipeSource pipe(item.data, item.piece);
        lhx::MemberSource* source = nullptr;
        if (item.member.type == lhx::MemberType::File && (!item.data.empty() || item.piece % 2 == 0)) {
            source = item.pipe ? static_cast<lhx::MemberSource*>(&pipe) : &memory;
        }
        try {
            const lhx::AddResult result = writer.add(item.member, source);
            if (result.written) out.members.push_back(k);
        } catch (const lhx::Error&) {
            left[k] = true;
            return std::nullopt;
        }
    }
    writer.finish();
    out.archive = sink.bytes();
    return out;
}

uint32_t expectedMode(const lhx::MemberDescription& m, bool attributes) {
    if (m.type == lhx::MemberType::Link) return 0120777;
    if (m.type == lhx::MemberType::Directory) return 040000 | (attributes && m.permissions ? *m.permissions : 0755);
    const uint32_t fallback = m.executable ? 0755 : 0644;
    return 0100000 | (attributes && m.permissions ? *m.permissions : fallback);
}

// A call that must fail as a call: LHX_ERR_USAGE, the output unchanged.
template <class Call>
void expectMisuse(lhx_writer* writer, const apitest::MemoryOutput& out, const char* what, Call call) {
    const std::string before = out.bytes;
    if (call() != -1) fuzzsupport::breach(std::string("C API: ") + what + " succeeded");
    if (lhx_writer_error_code(writer) != LHX_ERR_USAGE) {
        fuzzsupport::breach(std::string("C API: ") + what + " failed with " + lhx_writer_error(writer));
    }
    if (out.bytes != before) fuzzsupport::breach(std::string("C API: ") + what + " changed the output");
}

// The items of `order` through the C API's writer, read back through its reader.
void throughTheApi(const std::vector<Item>& items, const std::vector<size_t>& order, const lhx::WriterOptions& options,
                   uint64_t random) {
    lhx_writer_options o = LHX_WRITER_OPTIONS_INIT;
    o.method = options.method == lhx::CompType::LH0   ? LHX_METHOD_LH0
               : options.method == lhx::CompType::LH5 ? LHX_METHOD_LH5
               : options.method == lhx::CompType::LH6 ? LHX_METHOD_LH6
                                                      : LHX_METHOD_LH7;
    o.level = options.level;
    o.header_level = options.header.level;
    o.threads = options.threads;
    const bool raw = options.header.names == lhx::StoredNames::Raw;
    // CP932 through the platform's converter may differ from the table's: UTF-8 here.
    o.names = raw                                                   ? static_cast<int>(LHX_NAMES_RAW)
              : options.header.names == lhx::StoredNames::Utf8Utf16 ? static_cast<int>(LHX_NAMES_UTF8_UTF16)
                                                                    : static_cast<int>(LHX_NAMES_UTF8);
    apitest::MemoryOutput out;
    out.withSeek = nextRandom(random) % 2 == 0;
    const lhx_write_io io = out.io();
    lhx_writer* writer = lhx_writer_open_callbacks(&io, &out, &o);
    if (writer == nullptr || lhx_writer_error_code(writer) != LHX_OK) fuzzsupport::breach("C API: no writer");
    const char stray[] = "stray";
    const int methods[] = {LHX_METHOD_LH0, LHX_METHOD_LH5, LHX_METHOD_LH6, LHX_METHOD_LH7};
    std::vector<size_t> expected;
    for (const size_t k : order) {
        const Item& item = items[k];
        const lhx::MemberDescription& m = item.member;
        const std::string path = joined(m.path);
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = path.c_str();
        entry.kind = m.type == lhx::MemberType::File        ? LHX_FILE
                     : m.type == lhx::MemberType::Directory ? LHX_DIRECTORY
                                                            : LHX_LINK;
        entry.mtime = m.time;
        entry.mode = m.permissions ? static_cast<int32_t>(*m.permissions) : -1;
        entry.link_target = m.linkTarget.c_str();
        entry.size = m.size ? static_cast<int64_t>(*m.size) : -1;
        switch (nextRandom(random) % 8) {
        case 0:
            expectMisuse(writer, out, "a write outside a member", [&] { return lhx_writer_write(writer, stray, 5); });
            break;
        case 1:
            expectMisuse(writer, out, "an end outside a member", [&] { return lhx_writer_end(writer); });
            break;
        case 2:
            if (lhx_writer_set_compression(writer, methods[nextRandom(random) % 4],
                                           1 + static_cast<int>(nextRandom(random) % 9)) != 0) {
                fuzzsupport::breach(std::string("C API: set_compression: ") + lhx_writer_error(writer));
            }
            break;
        default:
            break;
        }
        int status;
        if (!item.pipe) {
            status = lhx_writer_add_bytes(writer, &entry, item.data.data(), item.data.size());
        } else if ((status = lhx_writer_begin(writer, &entry)) == 0) {
            switch (nextRandom(random) % 6) {
            case 0:
                expectMisuse(writer, out, "a begin inside a member", [&] { return lhx_writer_begin(writer, &entry); });
                break;
            case 1:
                expectMisuse(writer, out, "a close inside a member", [&] { return lhx_writer_close(writer); });
                break;
            case 2:
                expectMisuse(writer, out, "an add inside a member",
                             [&] { return lhx_writer_add_bytes(writer, &entry, nullptr, 0); });
                break;
            case 3:
                expectMisuse(writer, out, "a change of method inside a member",
                             [&] { return lhx_writer_set_compression(writer, LHX_METHOD_LH5, 5); });
                break;
            default:
                break;
            }
            for (size_t at = 0; at < item.data.size() && status == 0; at += item.piece) {
                status = lhx_writer_write(writer, item.data.data() + at, std::min(item.piece, item.data.size() - at));
            }
            if (status == 0) status = lhx_writer_end(writer);
        }
        if (status != 0) fuzzsupport::breach("C API: " + path + ": " + lhx_writer_error(writer));
        expected.push_back(k);
    }
    if (lhx_writer_close(writer) != 0) fuzzsupport::breach(std::string("C API: close: ") + lhx_writer_error(writer));
    expectMisuse(writer, out, "a second close", [&] { return lhx_writer_close(writer); });
    lhx_writer_free(writer);

    lhx_options readOptions = LHX_OPTIONS_INIT;
    readOptions.names = raw ? LHX_NAMES_RAW : LHX_NAMES_AUTO;
    lhx_reader* reader = lhx_open_memory(out.bytes.data(), out.bytes.size(), &readOptions);
    const lhx_entry* e = nullptr;
    size_t at = 0;
    for (int status; (status = lhx_next(reader, &e)) != 0; ++at) {
        if (status < 0) fuzzsupport::breach(std::string("C API: the reader failed: ") + lhx_error(reader));
        if (at == expected.size()) fuzzsupport::breach("C API: a member more than the writer wrote");
        const Item& item = items[expected[at]];
        const lhx::MemberDescription& m = item.member;
        const std::string path = joined(m.path) + (m.type == lhx::MemberType::Directory ? "/" : "");
        const std::string what = "C API: member " + std::to_string(at) + " (" + path + "): ";
        if (lhx_entry_path(e) != path) fuzzsupport::breach(what + "read back as " + lhx_entry_path(e));
        const char* target = lhx_entry_link_target(e);
        if ((target != nullptr ? std::string(target) : std::string()) != m.linkTarget) {
            fuzzsupport::breach(what + "another link target");
        }
        int64_t time = 0;
        if ((lhx_entry_mtime(e, &time) == 1 ? time : 0) != m.time) fuzzsupport::breach(what + "another time");
        std::string back;
        char buffer[4096];
        for (ptrdiff_t n; (n = lhx_read(reader, buffer, sizeof buffer)) != 0;) {
            if (n < 0) fuzzsupport::breach(what + lhx_error(reader));
            back.append(buffer, static_cast<size_t>(n));
        }
        if (back.size() != item.data.size() ||
            (!back.empty() && std::memcmp(back.data(), item.data.data(), back.size()) != 0)) {
            fuzzsupport::breach(what + "other bytes");
        }
    }
    if (at != expected.size()) fuzzsupport::breach("C API: members missing");
    lhx_close(reader);
}

// Every member of an archive as the C API's reader gives it: its path, '/'
// ending a directory's, and its bytes.
std::vector<std::pair<std::string, std::string>> readBack(const std::string& archive, const char* what) {
    std::vector<std::pair<std::string, std::string>> found;
    lhx_reader* reader = lhx_open_memory(archive.data(), archive.size(), nullptr);
    const lhx_entry* e = nullptr;
    for (int status; (status = lhx_next(reader, &e)) != 0;) {
        if (status < 0) fuzzsupport::breach(std::string(what) + ": the reader failed: " + lhx_error(reader));
        std::string bytes;
        char buffer[4096];
        for (ptrdiff_t n; (n = lhx_read(reader, buffer, sizeof buffer)) != 0;) {
            if (n < 0) fuzzsupport::breach(std::string(what) + ": " + lhx_error(reader));
            bytes.append(buffer, static_cast<size_t>(n));
        }
        found.emplace_back(lhx_entry_path(e), std::move(bytes));
    }
    lhx_close(reader);
    return found;
}

// Files added to the archive on disk, some of them of paths it holds.
void appendThroughTheApi(const std::vector<Item>& items, const std::vector<uint8_t>& archive, uint64_t random) {
    const std::filesystem::path file = fuzzsupport::scratchDirectory() / "append.lzh";
    fuzzsupport::writeInput(file, archive.data(), archive.size());
    const auto old = readBack(std::string(archive.begin(), archive.end()), "append: the old archive");
    std::vector<std::pair<std::string, std::string>> calls, added;
    std::set<std::string> addedPaths;
    const size_t count = nextRandom(random) % 4;
    for (size_t k = 0; k < count; ++k) {
        std::string path = "new-" + std::to_string(nextRandom(random) % 3);
        if (!old.empty() && nextRandom(random) % 2 == 0) {
            path = old[nextRandom(random) % old.size()].first;
            if (path.ends_with('/')) path.pop_back();
        }
        const Item& from = items[nextRandom(random) % items.size()];
        calls.emplace_back(path, std::string(from.data.begin(), from.data.end()));
        // A second member of one path is skipped: the first stays.
        if (addedPaths.insert(path).second) added.push_back(calls.back());
    }
    lhx_writer* writer = lhx_writer_open_append(file.string().c_str(), nullptr);
    if (writer == nullptr || lhx_writer_error_code(writer) != LHX_OK) {
        fuzzsupport::breach(std::string("append: open: ") + (writer ? lhx_writer_error(writer) : "no writer"));
    }
    for (const auto& [path, bytes] : calls) {
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = path.c_str();
        if (lhx_writer_add_bytes(writer, &entry, bytes.data(), bytes.size()) != 0) {
            fuzzsupport::breach("append: " + path + ": " + lhx_writer_error(writer));
        }
    }
    if (lhx_writer_close(writer) != 0) fuzzsupport::breach(std::string("append: close: ") + lhx_writer_error(writer));
    lhx_writer_free(writer);

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& member : old) {
        std::string path = member.first;
        if (path.ends_with('/')) path.pop_back();
        if (addedPaths.count(path) == 0) expected.push_back(member);
    }
    expected.insert(expected.end(), added.begin(), added.end());
    std::ifstream in(file, std::ios::binary);
    const std::string now{std::istreambuf_iterator<char>(in), {}};
    if (readBack(now, "append: the new archive") != expected) fuzzsupport::breach("append: other members");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Choices in(data, size);
    lhx::WriterOptions options;
    const lhx::CompType methods[] = {lhx::CompType::LH0, lhx::CompType::LH5, lhx::CompType::LH6, lhx::CompType::LH7};
    options.method = methods[in.below(4)];
    options.level = 1 + static_cast<int>(in.below(9));
    options.header.level = static_cast<int>(in.below(3));
    options.threads = 1 + in.below(4);
    const lhx::StoredNames names[] = {lhx::StoredNames::Utf8, lhx::StoredNames::Cp932, lhx::StoredNames::Utf8Utf16,
                                      lhx::StoredNames::Raw};
    options.header.names = names[in.below(4)];
    options.header.toCp932 = lhatest::toCp932;
    const uint8_t flags = in.byte();
    options.header.attributes = (flags & 1) == 0;
    options.header.ownerNames = (flags & 2) != 0;
    const bool sorted = (flags & 4) != 0;
    // MS-DOS times in UTC, so that the run does not depend on the machine's zone.
    options.header.localTime = [](int64_t t) -> std::optional<lhx::CivilTime> {
        const int64_t days = t / 86400;
        const int64_t secs = t % 86400;
        // Days since 1970 to a civil date (t is never negative here).
        const int64_t z = days + 719468;
        const int64_t era = z / 146097;
        const int64_t doe = z - era * 146097;
        const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const int64_t mp = (5 * doy + 2) / 153;
        const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        return lhx::CivilTime{year,
                              month,
                              day,
                              static_cast<int>(secs / 3600),
                              static_cast<int>(secs / 60 % 60),
                              static_cast<int>(secs % 60)};
    };

    // The tree: each member's path below one of the directories made so far.
    std::vector<Item> items;
    std::vector<std::vector<std::string>> directories{{}};
    size_t total = 0;
    const int count = static_cast<int>(in.below(membersLimit + 1));
    for (int k = 0; k < count && !in.done(); ++k) {
        Item item;
        lhx::MemberDescription& m = item.member;
        const uint32_t kind = in.below(8);
        m.type = kind < 5 ? lhx::MemberType::File : kind < 7 ? lhx::MemberType::Directory : lhx::MemberType::Link;
        m.path = directories[in.below(static_cast<uint32_t>(directories.size()))];
        if (m.path.size() < 4) m.path.push_back(component(in));
        m.time = in.u32();
        const uint8_t modeChoice = in.byte();
        if (modeChoice % 4 != 0) m.permissions = (uint32_t{modeChoice} << 8 | in.byte()) & 07777;
        m.executable = (modeChoice & 0x10) != 0;
        m.uid = in.below(1 << 16);
        m.gid = in.below(1 << 16);
        if (options.header.ownerNames) {
            m.userName = component(in);
            m.groupName = component(in);
        }
        if (m.type == lhx::MemberType::Directory) {
            directories.push_back(m.path);
        } else if (m.type == lhx::MemberType::Link) {
            const uint32_t parts = in.below(4);
            for (uint32_t p = 0; p < parts; ++p) {
                if (p != 0) m.linkTarget.push_back('/');
                m.linkTarget.append(in.below(4) == 0 ? std::string("..") : component(in));
            }
        } else {
            item.data = contents(in, totalBytesLimit - total);
            total += item.data.size();
            const uint8_t how = in.byte();
            item.pipe = (how & 1) != 0;
            item.piece = 1 + (size_t{in.below(1 << 16)} >> in.below(16));
            if ((how & 2) == 0) m.size = item.data.size();
        }
        items.push_back(std::move(item));
    }
    if (sorted) {
        std::vector<lhx::MemberDescription> descriptions;
        for (const Item& item : items) descriptions.push_back(item.member);
        std::vector<Item> ordered;
        for (const size_t k : lhx::memberOrder(descriptions)) ordered.push_back(items[k]);
        items = std::move(ordered);
    }

    std::vector<bool> left(items.size(), false);
    std::optional<Written> written;
    while (!(written = write(items, options, left))) {
    }

    const bool raw = options.header.names == lhx::StoredNames::Raw;
    lhx::NameDecoder decoder;
    decoder.mode = raw ? lhx::NameMode::Raw : lhx::NameMode::Auto;
    decoder.convert = lhatest::fromCp932;
    lhx::MemoryInput stream(std::span<const uint8_t>(written->archive), 1 + size % 4099);
    lhx::MemberSequence members(stream, false, decoder);
    size_t at = 0;
    try {
        while (members.next()) {
            if (at == written->members.size()) fuzzsupport::breach("a member more than the writer wrote");
            const Item& item = items[written->members[at]];
            const lhx::MemberDescription& m = item.member;
            const lhx::Entry& e = members.entry();
            std::string path = joined(m.path);
            if (m.type == lhx::MemberType::Directory) path += "/";
            const std::string what = "member " + std::to_string(at) + " (" + path + "): ";
            const std::string got = lhx::withSlashes(e.ownPath());
            if (got != path) fuzzsupport::breach(what + "read back as " + got);
            const lhx::MemberKind kind = m.type == lhx::MemberType::File        ? lhx::MemberKind::File
                                         : m.type == lhx::MemberType::Directory ? lhx::MemberKind::Directory
                                                                                : lhx::MemberKind::Link;
            if (e.kind != kind) fuzzsupport::breach(what + "another kind");
            if (lhx::withSlashes(e.linkTarget().value_or("")) != m.linkTarget) {
                fuzzsupport::breach(what + "link target " + e.linkTarget().value_or("(none)"));
            }
            // The reader takes a time of 0 for none (memberTime).
            const std::optional<int64_t> time = m.time != 0 ? std::optional<int64_t>(m.time) : std::nullopt;
            if (e.time != time) {
                fuzzsupport::breach(what + "time " + (e.time ? std::to_string(*e.time) : "none") + " instead of " +
                                    std::to_string(m.time));
            }
            const uint32_t mode = expectedMode(m, options.header.attributes);
            if (e.unixMode != mode) {
                fuzzsupport::breach(what + "mode " + (e.unixMode ? std::to_string(*e.unixMode) : "none") +
                                    " instead of " + std::to_string(mode));
            }
            const uint32_t uid = options.header.attributes ? m.uid : 0;
            const uint32_t gid = options.header.attributes ? m.gid : 0;
            if (e.unixUid != uid || e.unixGid != gid) fuzzsupport::breach(what + "other owner ids");
            if (kind == lhx::MemberKind::File) {
                Bytes back;
                for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
                    back.insert(back.end(), piece.begin(), piece.end());
                }
                members.verifyData(path);
                if (back != item.data) {
                    fuzzsupport::breach(what + std::to_string(back.size()) + " bytes back of " +
                                        std::to_string(item.data.size()) + ", not the same");
                }
            }
            ++at;
        }
    } catch (const lhx::Error& e) {
        fuzzsupport::breach("the reader failed at member " + std::to_string(at) + ": " + e.message());
    }
    if (at != written->members.size()) fuzzsupport::breach("members missing: " + std::to_string(at) + " read back");
    throughTheApi(items, written->members, options, fuzzsupport::fnv1a(std::span(data, size)));
    // Names through the table's CP932 may be read back otherwise by the platform's converter.
    if (!items.empty() && options.header.names != lhx::StoredNames::Cp932) {
        appendThroughTheApi(items, written->archive, fuzzsupport::fnv1a(std::span(data, size)) ^ 0x5a5a);
    }
    return 0;
}
