// lhx._lhx: the C API of lhx.h as two Python classes, Reader and Writer, for
// the pure-Python package lhx to build its zipfile-like interface on.
//
// The GIL is released around every call that decodes or reads the archive
// (lhx_next, lhx_read, lhx_check, lhx_skip); input that comes from a Python
// file object takes it back inside the read, skip, seek and size callbacks. A
// reader may be shared by threads: each call takes the reader's mutex after it
// has let go of the GIL, never the other way round, so a callback waiting for
// the GIL cannot deadlock against a thread waiting for the mutex.
//
// Input comes from either
//  - a file descriptor, read with positioned reads at an offset of the
//    reader's own, so that any number of readers share one open file without
//    the GIL and without disturbing each other (the descriptor is duplicated:
//    the reader outlives the Python file it came from), or
//  - a Python object with readinto(memoryview) and, when the input is
//    seekable, skip(n), seek(offset) and size(); lhx/_sources.py makes these.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

#define LHX_EXPERIMENTAL
#include "lhx.h"

namespace py = pybind11;

namespace {

// One member's header fields, copied out while the entry is valid (until the
// next lhx_next), so that the Python objects can be built after the reader's
// mutex is given back.
struct EntryFields {
    std::string path;
    std::string rawName;
    int kind = LHX_FILE;
    std::optional<std::string> linkTarget;
    std::string method;
    uint64_t size = 0;
    int64_t compressedSize = -1;
    std::optional<int64_t> mtime;
    int32_t crc16 = -1;
    int headerLevel = 0;
    int os = -1;
    int dosAttributes = -1;
    std::optional<uint32_t> unixMode;
    std::optional<std::pair<uint32_t, uint32_t>> owner;
    int amigaProtection = -1;
    std::optional<std::string> amigaFlags, comment, commentText, unixUser, unixGroup, os9Flags;
    int os9Attributes = -1;
    int32_t os2Attributes = -1;
    std::optional<int64_t> os2Created, os2Accessed;
    std::optional<uint64_t> windowsCreated, windowsModified, windowsAccessed;
    std::optional<std::string> uaemPath;

    static std::optional<std::string> text(const char* value) {
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    template <class T>
    static std::optional<T> present(int (*accessor)(const lhx_entry*, T*), const lhx_entry* entry) {
        T value{};
        return accessor(entry, &value) == 1 ? std::optional<T>(value) : std::nullopt;
    }

    explicit EntryFields(const lhx_entry* entry) {
        if (const char* p = lhx_entry_path(entry)) path.assign(p, lhx_entry_path_size(entry));
        size_t rawSize = 0;
        if (const char* raw = lhx_entry_raw_name(entry, &rawSize)) rawName.assign(raw, rawSize);
        kind = lhx_entry_kind(entry);
        if (const char* target = lhx_entry_link_target(entry)) linkTarget = target;
        if (const char* m = lhx_entry_method(entry)) method = m;
        size = lhx_entry_size(entry);
        compressedSize = lhx_entry_compressed_size(entry);
        int64_t seconds = 0;
        if (lhx_entry_mtime(entry, &seconds) == 1) mtime = seconds;
        crc16 = lhx_entry_crc16(entry);
        headerLevel = lhx_entry_header_level(entry);
        os = lhx_entry_os(entry);
        dosAttributes = lhx_entry_dos_attributes(entry);
        uint32_t mode = 0;
        if (lhx_entry_unix_mode(entry, &mode) == 1) unixMode = mode;
        uint32_t uid = 0, gid = 0;
        if (lhx_entry_unix_owner(entry, &uid, &gid) == 1) owner = std::make_pair(uid, gid);
        amigaProtection = lhx_entry_amiga_protection(entry);
        amigaFlags = text(lhx_entry_amiga_flags(entry));
        size_t commentSize = 0;
        if (const char* bytes = lhx_entry_comment(entry, &commentSize)) comment.emplace(bytes, commentSize);
        commentText = text(lhx_entry_comment_text(entry));
        unixUser = text(lhx_entry_unix_user(entry));
        unixGroup = text(lhx_entry_unix_group(entry));
        os9Attributes = lhx_entry_os9_attributes(entry);
        os9Flags = text(lhx_entry_os9_flags(entry));
        os2Attributes = lhx_entry_os2_attributes(entry);
        os2Created = present(lhx_entry_os2_created, entry);
        os2Accessed = present(lhx_entry_os2_accessed, entry);
        windowsCreated = present(lhx_entry_windows_created, entry);
        windowsModified = present(lhx_entry_windows_modified, entry);
        windowsAccessed = present(lhx_entry_windows_accessed, entry);
        uaemPath = text(lhx_entry_uaem_path(entry));
    }

    py::dict toDict() const {
        py::dict d;
        d["path"] = py::bytes(path);
        d["raw_name"] = py::bytes(rawName);
        d["kind"] = kind;
        d["link_target"] = linkTarget ? py::object(py::bytes(*linkTarget)) : py::none();
        d["method"] = py::bytes(method);
        d["size"] = size;
        d["compressed_size"] = compressedSize >= 0 ? py::object(py::int_(compressedSize)) : py::none();
        d["mtime"] = mtime ? py::object(py::int_(*mtime)) : py::none();
        d["crc16"] = crc16 >= 0 ? py::object(py::int_(crc16)) : py::none();
        d["header_level"] = headerLevel;
        // Level 0 has no identifier byte (0) and a damaged header none either (-1).
        d["os"] = os > 0 ? py::object(py::int_(os)) : py::none();
        d["dos_attributes"] = dosAttributes >= 0 ? py::object(py::int_(dosAttributes)) : py::none();
        d["unix_mode"] = unixMode ? py::object(py::int_(*unixMode)) : py::none();
        d["unix_uid"] = owner ? py::object(py::int_(owner->first)) : py::none();
        d["unix_gid"] = owner ? py::object(py::int_(owner->second)) : py::none();
        const auto number = [](auto value, auto absent) {
            return value != absent ? py::object(py::int_(value)) : py::object(py::none());
        };
        const auto optional = [](const auto& value) {
            return value ? py::object(py::int_(*value)) : py::object(py::none());
        };
        const auto bytes = [](const std::optional<std::string>& value) {
            return value ? py::object(py::bytes(*value)) : py::object(py::none());
        };
        d["amiga_protection"] = number(amigaProtection, -1);
        d["amiga_flags"] = bytes(amigaFlags);
        d["comment"] = bytes(comment);
        d["comment_text"] = bytes(commentText);
        d["unix_user"] = bytes(unixUser);
        d["unix_group"] = bytes(unixGroup);
        d["os9_attributes"] = number(os9Attributes, -1);
        d["os9_flags"] = bytes(os9Flags);
        d["os2_attributes"] = number(os2Attributes, -1);
        d["os2_created"] = optional(os2Created);
        d["os2_accessed"] = optional(os2Accessed);
        d["windows_created"] = optional(windowsCreated);
        d["windows_modified"] = optional(windowsModified);
        d["windows_accessed"] = optional(windowsAccessed);
        d["uaem_path"] = bytes(uaemPath);
        return d;
    }
};

// The exception for a library failure comes from the pure-Python package, so
// that lhx.BadLhaFile is one class whichever layer raises it.
[[noreturn]] void raiseLibraryError(int code, const std::string& message, const char* maker = "_library_error") {
    py::object error = py::module_::import("lhx._errors").attr(maker)(code, py::bytes(message));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

lhx_options optionsOf(int names, int executables, const std::string& name, unsigned threads, bool amigaArchive) {
    lhx_options options = LHX_OPTIONS_INIT;
    options.amiga_archive = amigaArchive ? 1 : 0;
    options.names = names;
    options.executables = executables;
    options.name = name.c_str();
    options.threads = threads;
    return options;
}

// A contiguous buffer, held for the length of one call: writable for what is
// read into it, readable for what is written from it.
class HeldBuffer {
public:
    HeldBuffer(const py::object& object, bool writable) {
        const int flags = writable ? PyBUF_SIMPLE | PyBUF_WRITABLE : PyBUF_SIMPLE;
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    void* data() const { return view_.buf; }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// The first Python exception a callback of the library raised, kept until
// the call that led to the callback returns and can raise it: the library
// sees only a failed input or output.
class PendingError {
public:
    // Runs f with the GIL taken back; keeps what it raises and gives `failed`.
    // After a kept exception, every later call gives `failed` at once.
    template <class F>
    auto call(F&& f, decltype(f()) failed) -> decltype(f()) {
        py::gil_scoped_acquire gil;
        if (pending_) return failed;
        try {
            return f();
        } catch (py::error_already_set& e) {
            pending_ = std::make_unique<py::error_already_set>(std::move(e));
        } catch (py::builtin_exception& e) {
            e.set_error();
            pending_ = std::make_unique<py::error_already_set>();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            pending_ = std::make_unique<py::error_already_set>();
        }
        return failed;
    }

    explicit operator bool() const { return pending_ != nullptr; }
    py::object value() const { return pending_->value(); }

    // With the GIL: raises the kept exception, and forgets it.
    [[noreturn]] void raise() {
        std::unique_ptr<py::error_already_set> pending = std::move(pending_);
        pending->restore();
        throw py::error_already_set();
    }

private:
    std::unique_ptr<py::error_already_set> pending_;
};

class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    ~Reader() {
        // Dropped with the GIL held and no other reference: no thread can be
        // inside a call, and closing calls back into nothing.
        lhx_close(reader_);
        closeFd();
    }

    static std::unique_ptr<Reader> fromFd(int fd, int names, int executables, const std::string& name, unsigned threads,
                                          bool amigaArchive) {
        auto self = std::make_unique<Reader>();
        self->openFd(fd);
        static constexpr lhx_io io{sizeof(lhx_io), &Reader::fdRead, &Reader::fdSkip, &Reader::fdSeek, &Reader::fdSize};
        self->open(&io, optionsOf(names, executables, name, threads, amigaArchive));
        return self;
    }

    static std::unique_ptr<Reader> fromSource(py::object source, bool seekable, int names, int executables,
                                              const std::string& name, unsigned threads, bool amigaArchive) {
        auto self = std::make_unique<Reader>();
        self->source_ = std::move(source);
        static constexpr lhx_io seekableIo{sizeof(lhx_io), &Reader::pyRead, &Reader::pySkip, &Reader::pySeek,
                                           &Reader::pySize};
        static constexpr lhx_io streamIo{sizeof(lhx_io), &Reader::pyRead, nullptr, nullptr, nullptr};
        self->open(seekable ? &seekableIo : &streamIo, optionsOf(names, executables, name, threads, amigaArchive));
        return self;
    }

    // Opening reads the archive's first bytes (for a program, searches it).
    // name: the archive as messages name it.
    void open(const lhx_io* io, const lhx_options& options) {
        {
            py::gil_scoped_release released;
            reader_ = lhx_open_callbacks(io, this, &options);
        }
        if (reader_ == nullptr) throw std::bad_alloc();
    }

    // The next member's fields as a dict, or None at the end of the archive.
    py::object next() {
        int status = 0;
        std::optional<EntryFields> fields;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(mutex_);
            requireOpen();
            const lhx_entry* entry = nullptr;
            status = lhx_next(reader_, &entry);
            current_ = status == 1 ? entry : nullptr;
            if (status == 1)
                fields.emplace(entry);
            else if (status < 0)
                noteFailure();
        }
        if (status < 0) raiseFailure();
        return fields ? py::object(fields->toDict()) : py::object(py::none());
    }

    // A MacBinary member's type, creator, Finder flags and times, once known.
    py::object macInfo() {
        std::lock_guard lock(mutex_);
        requireOpen();
        const char* type = current_ != nullptr ? lhx_entry_mac_type(current_) : nullptr;
        if (type == nullptr) return py::none();
        uint32_t created = 0, modified = 0;
        lhx_entry_mac_created(current_, &created);
        lhx_entry_mac_modified(current_, &modified);
        py::dict d;
        d["mac_type"] = py::bytes(type, 4);
        d["mac_creator"] = py::bytes(lhx_entry_mac_creator(current_), 4);
        d["mac_finder_flags"] = lhx_entry_mac_finder_flags(current_);
        d["mac_created"] = created;
        d["mac_modified"] = modified;
        return d;
    }

    // The current member's FS-UAE sidecar line, or None when it needs none.
    py::object uaemLine(int64_t fileTime) {
        std::lock_guard lock(mutex_);
        requireOpen();
        if (current_ == nullptr) return py::none();
        const size_t size = lhx_entry_uaem_line(current_, fileTime, nullptr, 0);
        if (size == 0) return py::none();
        std::string line(size + 1, '\0');
        lhx_entry_uaem_line(current_, fileTime, line.data(), line.size());
        line.resize(size);
        return py::bytes(line);
    }

    // Fills the front of buffer with the current member's next bytes: how many,
    // 0 once every byte was read and the member check passed.
    size_t readinto(const py::object& buffer) {
        const HeldBuffer target(buffer, true);
        if (target.size() == 0) return 0;
        ptrdiff_t n = 0;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(mutex_);
            requireOpen();
            n = lhx_read(reader_, target.data(), target.size());
            if (n < 0) noteFailure();
        }
        if (n < 0) raiseFailure();
        return static_cast<size_t>(n);
    }

    // Up to size bytes of the current member (fewer is no sign of the end);
    // b"" once every byte was read and the member check passed.
    py::bytes read(Py_ssize_t size) {
        if (size < 0) throw py::value_error("read size must not be negative");
        PyObject* bytes = PyBytes_FromStringAndSize(nullptr, size);
        if (bytes == nullptr) throw py::error_already_set();
        py::object owner = py::reinterpret_steal<py::object>(bytes);
        if (size == 0) return owner;
        ptrdiff_t n = 0;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(mutex_);
            requireOpen();
            n = lhx_read(reader_, PyBytes_AS_STRING(bytes), static_cast<size_t>(size));
            if (n < 0) noteFailure();
        }
        if (n < 0) raiseFailure();
        if (n < size) {
            // The only reference is ours, so the object may shrink in place.
            PyObject* resized = owner.release().ptr();
            if (_PyBytes_Resize(&resized, n) != 0) throw py::error_already_set();
            return py::reinterpret_steal<py::bytes>(resized);
        }
        return owner;
    }

    void check() {
        int status = 0;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(mutex_);
            requireOpen();
            status = lhx_check(reader_);
            if (status < 0) noteFailure();
        }
        if (status < 0) raiseFailure();
    }

    void skip() {
        py::gil_scoped_release released;
        std::lock_guard lock(mutex_);
        requireOpen();
        // Fails only without a current member, when there is nothing to leave.
        lhx_skip(reader_);
    }

    void close() {
        py::gil_scoped_release released;
        std::lock_guard lock(mutex_);
        lhx_close(reader_);
        reader_ = nullptr;
        closeFd();
    }

    bool closed() const { return reader_ == nullptr; }

private:
    lhx_reader* reader_ = nullptr;
    const lhx_entry* current_ = nullptr;  // of the last next(), valid until the next one
    std::mutex mutex_;

    // Called with the mutex held and the GIL released.
    void requireOpen() {
        if (reader_ == nullptr) throw ClosedReader();
    }
    struct ClosedReader {};

    // The failure, kept from under the mutex to be raised with the GIL.
    struct Failure {
        int code = LHX_OK;
        std::string message;
    };
    Failure failure_;
    void noteFailure() { failure_ = {lhx_error_code(reader_), lhx_error(reader_)}; }

    // With the GIL: the Python exception a callback raised, else the library's.
    [[noreturn]] void raiseFailure() {
        if (pending_) pending_.raise();
        raiseLibraryError(failure_.code, failure_.message);
    }

    // ---- A file descriptor, read at the reader's own offset. ----
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint64_t size_ = 0;

    void openFd(int fd) {
#ifdef _WIN32
        fd_ = _dup(fd);
        if (fd_ < 0) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        const __int64 end = _filelengthi64(fd_);
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
#else
        fd_ = ::dup(fd);
        if (fd_ < 0) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        size_ = static_cast<uint64_t>(info.st_size);
#endif
    }

    void closeFd() {
        if (fd_ < 0) return;
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }

    static ptrdiff_t fdRead(void* user, void* buffer, size_t size) {
        auto* self = static_cast<Reader*>(user);
        if (self->offset_ >= self->size_) return 0;
        size = static_cast<size_t>(std::min<uint64_t>(size, self->size_ - self->offset_));
#ifdef _WIN32
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(self->fd_));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(self->offset_);
        at.OffsetHigh = static_cast<DWORD>(self->offset_ >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        if (!ReadFile(handle, buffer, want, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        const ptrdiff_t n = static_cast<ptrdiff_t>(got);
#else
        ptrdiff_t n = 0;
        do {
            n = ::pread(self->fd_, buffer, size, static_cast<off_t>(self->offset_));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
#endif
        self->offset_ += static_cast<uint64_t>(n);
        return n;
    }

    static int64_t fdSkip(void* user, uint64_t count) {
        auto* self = static_cast<Reader*>(user);
        const uint64_t left = self->offset_ < self->size_ ? self->size_ - self->offset_ : 0;
        const uint64_t passed = std::min(count, left);
        self->offset_ += passed;
        return static_cast<int64_t>(passed);
    }

    static int fdSeek(void* user, uint64_t offset) {
        static_cast<Reader*>(user)->offset_ = offset;
        return 0;
    }

    static int64_t fdSize(void* user) { return static_cast<int64_t>(static_cast<Reader*>(user)->size_); }

    // ---- A Python source object, called with the GIL taken back. ----
    py::object source_;
    PendingError pending_;  // for raiseFailure(); the library sees a failed input and ends the reader

    template <class F>
    auto callSource(F&& f, decltype(f()) failed) -> decltype(f()) {
        return pending_.call(std::forward<F>(f), failed);
    }

    static ptrdiff_t pyRead(void* user, void* buffer, size_t size) {
        auto* self = static_cast<Reader*>(user);
        return self->callSource(
            [&]() -> ptrdiff_t {
                const auto length = static_cast<Py_ssize_t>(std::min<size_t>(size, PY_SSIZE_T_MAX));
                PyObject* view = PyMemoryView_FromMemory(static_cast<char*>(buffer), length, PyBUF_WRITE);
                if (view == nullptr) throw py::error_already_set();
                const py::object memory = py::reinterpret_steal<py::object>(view);
                const py::object got = self->source_.attr("readinto")(memory);
                // A source that kept the view would write into freed memory
                // later: release() refuses while anything holds it.
                memory.attr("release")();
                if (got.is_none())
                    throw py::value_error("the archive's file object returned None from readinto (non-blocking?)");
                const auto n = got.cast<Py_ssize_t>();
                if (n < 0 || n > length)
                    throw py::value_error("the archive's file object returned a bad length from readinto");
                return static_cast<ptrdiff_t>(n);
            },
            -1);
    }

    static int64_t pySkip(void* user, uint64_t count) {
        auto* self = static_cast<Reader*>(user);
        return self->callSource([&]() -> int64_t { return self->source_.attr("skip")(count).cast<int64_t>(); }, -1);
    }

    static int pySeek(void* user, uint64_t offset) {
        auto* self = static_cast<Reader*>(user);
        return self->callSource(
            [&]() -> int {
                self->source_.attr("seek")(offset);
                return 0;
            },
            -1);
    }

    static int64_t pySize(void* user) {
        auto* self = static_cast<Reader*>(user);
        return self->callSource([&]() -> int64_t { return self->source_.attr("size")().cast<int64_t>(); }, -1);
    }

    friend void bindReader(py::module_& m);
};

void bindReader(py::module_& m) {
    // A closed reader is the caller's error, not the archive's.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Reader::ClosedReader&) {
            PyErr_SetString(PyExc_ValueError, "I/O operation on a closed archive reader");
        }
    });

    py::class_<Reader>(m, "Reader", "One pass over an archive, member by member (lhx_reader).")
        .def_static("from_fd", &Reader::fromFd, py::arg("fd"), py::arg("names") = 0, py::arg("executables") = 0,
                    py::arg("name") = "archive", py::arg("threads") = 0, py::arg("amiga_archive") = false,
                    "A reader of the regular file open as fd, from its first byte; fd is duplicated.")
        .def_static("from_source", &Reader::fromSource, py::arg("source"), py::arg("seekable"), py::arg("names") = 0,
                    py::arg("executables") = 0, py::arg("name") = "archive", py::arg("threads") = 0,
                    py::arg("amiga_archive") = false,
                    "A reader of source.readinto() and, when seekable, source.skip(), seek() and size().")
        .def("uaem_line", &Reader::uaemLine, py::arg("file_mtime"),
             "The current member's FS-UAE sidecar line (bytes), or None when it needs none.")
        .def("mac_info", &Reader::macInfo,
             "The current member's Finder facts (a dict) once its first bytes are read, else None.")
        .def("next", &Reader::next, "The next member's fields as a dict, or None at the end of the archive.")
        .def("readinto", &Reader::readinto, py::arg("buffer"),
             "The current member's next bytes into buffer: how many, 0 once all passed the member check.")
        .def("read", &Reader::read, py::arg("size"),
             "Up to size bytes of the current member; b'' once all passed the member check.")
        .def("check", &Reader::check, "Decodes the rest of the current member and runs the member check.")
        .def("skip", &Reader::skip, "Leaves the rest of the current member undecoded.")
        .def("close", &Reader::close, "Frees the reader; later calls raise ValueError.")
        .def_property_readonly("closed", &Reader::closed);
}

// ---- Writing: lhx_writer, over a path or a Python sink ----

// One archive being written. Every call that compresses or writes runs with
// the GIL released and the writer's mutex held (taken in that order, as the
// reader's); a Python sink's methods take the GIL back inside the callbacks.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { lhx_writer_free(writer_); }

    // append: the members are added to the archive at path (lhx_writer_open_append).
    static std::unique_ptr<Writer> toPath(const std::string& path, int method, int level, int headerLevel, int names,
                                          unsigned threads, bool append) {
        auto self = std::make_unique<Writer>();
        const lhx_writer_options options = optionsOf(method, level, headerLevel, names, threads);
        self->run(
            [&] {
                self->writer_ = append ? lhx_writer_open_append(path.c_str(), &options)
                                       : lhx_writer_open_path(path.c_str(), &options);
                return self->writer_ == nullptr || lhx_writer_error_code(self->writer_) == LHX_OK ? 0 : -1;
            },
            true);
        return self;
    }

    static std::unique_ptr<Writer> toSink(py::object sink, bool seekable, int method, int level, int headerLevel,
                                          int names, unsigned threads) {
        auto self = std::make_unique<Writer>();
        self->sink_ = std::move(sink);
        const lhx_writer_options options = optionsOf(method, level, headerLevel, names, threads);
        static constexpr lhx_write_io seekingIo{sizeof(lhx_write_io), &Writer::pyWrite, &Writer::pySeek,
                                                &Writer::pyTruncate};
        static constexpr lhx_write_io streamIo{sizeof(lhx_write_io), &Writer::pyWrite, nullptr, nullptr};
        self->run(
            [&] {
                self->writer_ = lhx_writer_open_callbacks(seekable ? &seekingIo : &streamIo, self.get(), &options);
                return self->writer_ == nullptr || lhx_writer_error_code(self->writer_) == LHX_OK ? 0 : -1;
            },
            true);
        return self;
    }

    // arcname: bytes, or None for the path itself.
    void addPath(const std::string& path, const py::object& arcname) {
        const std::optional<std::string> name = optionalBytes(arcname);
        run([&] { return lhx_writer_add_path(writer_, path.c_str(), name ? name->c_str() : nullptr); });
    }

    void setCompression(int method, int level) {
        run([&] { return lhx_writer_set_compression(writer_, method, level); });
    }

    // linkTarget: bytes, or None.
    void begin(const std::string& path, int kind, int64_t mtime, int32_t mode, const py::object& target, int64_t size) {
        const std::optional<std::string> linkTarget = optionalBytes(target);
        const lhx_new_entry entry = entryOf(path, kind, mtime, mode, linkTarget, size);
        run([&] { return lhx_writer_begin(writer_, &entry); });
    }

    // A member whose bytes are all at hand: stored when compressing would not make it smaller.
    void addBytes(const std::string& path, int kind, int64_t mtime, int32_t mode, const py::object& target,
                  const py::object& data) {
        const std::optional<std::string> linkTarget = optionalBytes(target);
        const HeldBuffer bytes(data, false);
        const lhx_new_entry entry = entryOf(path, kind, mtime, mode, linkTarget, -1);
        run([&] { return lhx_writer_add_bytes(writer_, &entry, bytes.data(), bytes.size()); });
    }

    void write(const py::object& data) {
        const HeldBuffer bytes(data, false);
        run([&] { return lhx_writer_write(writer_, bytes.data(), bytes.size()); });
    }

    void end() {
        run([&] { return lhx_writer_end(writer_); });
    }

    void close() {
        run([&] { return lhx_writer_close(writer_); });
    }

    // Drops the archive unfinished: a new file is removed, the path left as it was.
    void abort() {
        py::gil_scoped_release released;
        std::lock_guard lock(mutex_);
        lhx_writer_free(writer_);
        writer_ = nullptr;
    }

    py::bytes warning() {
        std::lock_guard lock(mutex_);
        return py::bytes(writer_ != nullptr ? lhx_writer_warning(writer_) : "");
    }

private:
    lhx_writer* writer_ = nullptr;
    std::mutex mutex_;
    py::object sink_;
    PendingError pending_;
    py::object sinkFailure_;  // the exception the sink raised, once it has

    // The strings must outlive the entry.
    static lhx_new_entry entryOf(const std::string& path, int kind, int64_t mtime, int32_t mode,
                                 const std::optional<std::string>& linkTarget, int64_t size) {
        lhx_new_entry entry = LHX_NEW_ENTRY_INIT;
        entry.path = path.c_str();
        entry.kind = kind;
        entry.mtime = mtime;
        entry.mode = mode;
        entry.link_target = linkTarget ? linkTarget->c_str() : nullptr;
        entry.size = size;
        return entry;
    }

    static std::optional<std::string> optionalBytes(const py::object& value) {
        if (value.is_none()) return std::nullopt;
        return value.cast<std::string>();
    }

    static lhx_writer_options optionsOf(int method, int level, int headerLevel, int names, unsigned threads) {
        lhx_writer_options options = LHX_WRITER_OPTIONS_INIT;
        options.method = method;
        options.level = level;
        options.header_level = headerLevel;
        options.names = names;
        options.threads = threads;
        return options;
    }

    // One library call without the GIL; its failure raised with the GIL: the
    // Python exception a sink raised first, else the library's.
    template <class Call>
    void run(Call call, bool opening = false) {
        if (!opening && writer_ == nullptr) throw py::value_error("I/O operation on a closed archive writer");
        int status = 0;
        int code = LHX_OK;
        std::string message;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(mutex_);
            status = call();
            if (status != 0) {
                code = writer_ != nullptr ? lhx_writer_error_code(writer_) : LHX_ERR_MEMORY;
                message = writer_ != nullptr ? lhx_writer_error(writer_) : "out of memory";
            }
        }
        if (status == 0) return;
        if (pending_) {
            sinkFailure_ = pending_.value();
            pending_.raise();
        }
        // The writer ended with the sink's failure: every later call raises that again.
        if (sinkFailure_ && code == LHX_ERR_IO) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(sinkFailure_.ptr())), sinkFailure_.ptr());
            throw py::error_already_set();
        }
        raiseLibraryError(code, message, "_writer_error");
    }

    template <class F>
    int callSink(F&& f) {
        return pending_.call(
            [&] {
                f();
                return 0;
            },
            -1);
    }

    static int pyWrite(void* user, const void* data, size_t size) {
        auto* self = static_cast<Writer*>(user);
        return self->callSink([&] {
            PyObject* view = PyMemoryView_FromMemory(const_cast<char*>(static_cast<const char*>(data)),
                                                     static_cast<Py_ssize_t>(size), PyBUF_READ);
            if (view == nullptr) throw py::error_already_set();
            const py::object memory = py::reinterpret_steal<py::object>(view);
            self->sink_.attr("write")(memory);
            // A sink that kept the view would read freed memory later.
            memory.attr("release")();
        });
    }

    static int pySeek(void* user, uint64_t offset) {
        auto* self = static_cast<Writer*>(user);
        return self->callSink([&] { self->sink_.attr("seek")(offset); });
    }

    static int pyTruncate(void* user, uint64_t length) {
        auto* self = static_cast<Writer*>(user);
        return self->callSink([&] { self->sink_.attr("truncate")(length); });
    }

    friend void bindWriter(py::module_& m);
};

void bindWriter(py::module_& m) {
    py::class_<Writer>(m, "Writer", "One archive being written, member by member (lhx_writer).")
        .def_static("to_path", &Writer::toPath, py::arg("path"), py::arg("method"), py::arg("level"),
                    py::arg("header_level"), py::arg("names"), py::arg("threads"), py::arg("append") = false,
                    "A writer of a new file beside path, renamed over it by close(); with append, the old "
                    "archive's members that no new one replaces come first.")
        .def_static("to_sink", &Writer::toSink, py::arg("sink"), py::arg("seekable"), py::arg("method"),
                    py::arg("level"), py::arg("header_level"), py::arg("names"), py::arg("threads"),
                    "A writer into sink.write(memoryview) and, when seekable, sink.seek() and sink.truncate().")
        .def("add_path", &Writer::addPath, py::arg("path"), py::arg("arcname"),
             "Adds the file, directory or link at path, named arcname (None: path).")
        .def("set_compression", &Writer::setCompression, py::arg("method"), py::arg("level"),
             "The method and level of the members from now on.")
        .def("begin", &Writer::begin, py::arg("path"), py::arg("kind"), py::arg("mtime"), py::arg("mode"),
             py::arg("link_target"), py::arg("size"), "Begins a member whose bytes write() gives.")
        .def("add_bytes", &Writer::addBytes, py::arg("path"), py::arg("kind"), py::arg("mtime"), py::arg("mode"),
             py::arg("link_target"), py::arg("data"), "Adds a member of the bytes data, stored when not smaller.")
        .def("write", &Writer::write, py::arg("data"), "More bytes of the member begun.")
        .def("end", &Writer::end, "Completes the member begun.")
        .def("close", &Writer::close, "Writes the end of the archive (and renames the new file over the path).")
        .def("abort", &Writer::abort, "Drops the archive unfinished.")
        .def_property_readonly("warning", &Writer::warning, "What the last member left to say, b'' for nothing.");
}

}  // namespace

PYBIND11_MODULE(_lhx, m) {
    m.doc() = "The lhx library's C API (lhx.h); use the package lhx instead.";
    bindReader(m);
    bindWriter(m);
    m.def("version_string", &lhx_version_string, "The version of the lhx library compiled in.");
    m.def("version_number", &lhx_version_number, "The version of the lhx library compiled in, as a number.");
    m.attr("HEADER_VERSION_NUMBER") = LHX_VERSION_NUMBER;
    m.attr("NAMES_AUTO") = static_cast<int>(LHX_NAMES_AUTO);
    m.attr("NAMES_UTF8") = static_cast<int>(LHX_NAMES_UTF8);
    m.attr("NAMES_CP932") = static_cast<int>(LHX_NAMES_CP932);
    m.attr("NAMES_RAW") = static_cast<int>(LHX_NAMES_RAW);
    m.attr("NAMES_EUC_JP") = static_cast<int>(LHX_NAMES_EUC_JP);
    m.attr("NAMES_LATIN1") = static_cast<int>(LHX_NAMES_LATIN1);
    m.attr("NAMES_CP437") = static_cast<int>(LHX_NAMES_CP437);
    m.attr("NAMES_MACROMAN") = static_cast<int>(LHX_NAMES_MACROMAN);
    m.attr("EXECUTABLES_SEARCH") = static_cast<int>(LHX_EXECUTABLES_SEARCH);
    m.attr("EXECUTABLES_AS_DATA") = static_cast<int>(LHX_EXECUTABLES_AS_DATA);
    m.attr("FILE") = static_cast<int>(LHX_FILE);
    m.attr("DIRECTORY") = static_cast<int>(LHX_DIRECTORY);
    m.attr("LINK") = static_cast<int>(LHX_LINK);
    m.attr("METHOD_LH0") = static_cast<int>(LHX_METHOD_LH0);
    m.attr("METHOD_LH5") = static_cast<int>(LHX_METHOD_LH5);
    m.attr("METHOD_LH6") = static_cast<int>(LHX_METHOD_LH6);
    m.attr("METHOD_LH7") = static_cast<int>(LHX_METHOD_LH7);
    m.attr("NAMES_UTF8_UTF16") = static_cast<int>(LHX_NAMES_UTF8_UTF16);
}
