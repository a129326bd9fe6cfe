// The single failure type of the program, and Deferred, a failure that is kept
// until somebody needs what it spoils.
//
// Every fatal condition throws lhx::Error with the complete message; main()
// catches it once. A fault met early must often stop the program only later: a
// header field is parsed eagerly but fails only when a step uses it, a byte of
// the dictionary fails only when the writer asks for it. Such a fault is kept
// in a Deferred, which holds either its value or the message and its code, and
// raises them when the value is taken. Deferred<> has no value: it is either fine
// or a failure waiting to be raised.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lhx {

// What kind of failure an Error is, as the C API's codes (lhx.h, LHX_ERR_*,
// the same values) and --json name it. A failure is Format, damage, unless
// the place that raises it knows better.
enum class ErrorCode {
    Open = 1,       // a file could not be opened
    NoArchive = 2,  // an executable program without an archive attached
    Io = 3,         // the input could not be read
    Format = 4,     // a header or a member's data is damaged
    Unsupported = 5,
    Check = 6,  // a member's length or CRC-16 differs from its header
    Usage = 7,
    Memory = 8
};

// "ok" for 0, the short name of an ErrorCode's value ("no_archive"), "unknown"
// for any other: the names of lhx_error_name() and of --json's "code".
const char* errorCodeName(int code);

// Keeps the whole message: a name from an archive may hold NUL bytes, which
// what() would cut short.
class Error : public std::exception {
public:
    explicit Error(std::string message, ErrorCode code = ErrorCode::Format)
        : message_(std::move(message)), code_(code) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    ErrorCode code() const noexcept { return code_; }

private:
    std::string message_;
    ErrorCode code_;
};

[[noreturn]] inline void fail(const std::string& message, ErrorCode code = ErrorCode::Format) {
    throw Error(message, code);
}

// A message as one line of text. Messages carry bytes from archives and typed
// names; shown raw, a line feed would split the line, a NUL cut it short and an
// escape byte drive the terminal, so every control character is shown as \xNN:
// the bytes 0x00-0x1F and 0x7F, and the C1 controls U+0080-U+009F (in UTF-8),
// which some terminals obey too.
std::string escapeControlBytes(std::string_view message);

template <class T = void>
class Deferred {
public:
    Deferred() : state_(std::in_place_index<1>, "value never set") {}
    Deferred(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design

    static Deferred failed(std::string message, ErrorCode code = ErrorCode::Format) {
        Deferred d;
        d.state_.template emplace<1>(std::move(message));
        d.code_ = code;
        return d;
    }

    bool ok() const { return state_.index() == 0; }
    // The value, or the failure raised.
    const T& get() const {
        if (!ok()) fail(std::get<1>(state_), code_);
        return std::get<0>(state_);
    }
    const std::string& failure() const { return std::get<1>(state_); }  // only when !ok()

private:
    std::variant<T, std::string> state_;
    ErrorCode code_ = ErrorCode::Format;
};

template <>
class Deferred<void> {
public:
    Deferred() = default;  // fine

    static Deferred failed(std::string message, ErrorCode code = ErrorCode::Format) {
        Deferred d;
        d.failure_ = std::move(message);
        d.code_ = code;
        return d;
    }
    // An Error caught, to be raised again later as it was.
    static Deferred failed(const Error& error) { return failed(error.message(), error.code()); }

    bool ok() const { return !failure_.has_value(); }
    // Raises the failure, if there is one.
    void get() const {
        if (failure_) fail(*failure_, code_);
    }
    const std::string& failure() const { return *failure_; }  // only when !ok()

private:
    std::optional<std::string> failure_;
    ErrorCode code_ = ErrorCode::Format;
};

}  // namespace lhx
