// The single failure type of the program, and Field, a header value whose
// failure is deferred until the value is used.
//
// Every fatal condition throws Lha::Error with the complete message; main()
// catches it once. Header fields are parsed eagerly from the archive stream but
// a fault in one field must only stop the program when a step actually needs
// that field, so parsing stores the fault in the Field and get() raises it.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace Lha {

// Keeps the whole message: a name from an archive may hold NUL bytes, which
// what() would cut short.
class Error : public std::exception {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

[[noreturn]] inline void fail(const std::string& message) { throw Error(message); }

template <class T>
class Field {
public:
    Field() : failure_("value never set") {}
    Field(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design

    static Field failed(std::string message) {
        Field f;
        f.failure_ = std::move(message);
        return f;
    }

    bool ok() const { return value_.has_value(); }
    const T& get() const {
        if (!value_) fail(failure_);
        return *value_;
    }
    const std::string& failure() const { return failure_; }

private:
    std::optional<T> value_;
    std::string failure_;
};

}  // namespace Lha
