// Errors as values: a lower layer returns what went wrong as one line of
// text, and only the program prints it and picks the exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base {

// One message, ready to print as a line of its own (no newline).
struct Error {
    std::string message;
};

// A value or the error that prevented it.
template <class T>
struct Result {
    std::optional<T> value;
    Error error;

    Result(T v) : value(std::move(v)) {}
    Result(Error e) : error(std::move(e)) {}

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

// Success, or the error of a step that returns nothing.
struct Status {
    std::optional<Error> error;

    static Status ok_status() { return {}; }
    Status() = default;
    Status(Error e) : error(std::move(e)) {}
    bool ok() const { return !error.has_value(); }
    explicit operator bool() const { return ok(); }
};

}  // namespace base
