// Result<T>: a value or an Error{message, code}, shaped like std::expected so it can become one later.
// Functions that can fail return it; nothing throws across a module boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

struct Error {
    std::string message;
    // What kind of failure this is, one of the kError… codes below, or "" when none fits. The page words a
    // failure by its code in the user's language; the message is for the log and for uncoded failures.
    std::string code = {};
};

inline constexpr const char* kErrorTimeout = "timeout";          // a time limit passed
inline constexpr const char* kErrorUnreachable = "unreachable";  // no answer, or none that can be used
inline constexpr const char* kErrorNotFound = "not_found";       // the thing asked for is not there
inline constexpr const char* kErrorWriteFailed = "write_failed";  // a file could not be written
inline constexpr const char* kErrorInProgress = "in_progress";    // the same work is already under way
inline constexpr const char* kErrorCancelled = "cancelled";       // stopped before it ended
inline constexpr const char* kErrorInvalid = "invalid";           // input that cannot be used

// `error` with `code`, unless it already carries one: the first place that knows the kind decides it.
inline Error withCode(Error error, const char* code) {
    if (error.code.empty()) error.code = code;
    return error;
}
// A failure in its own words around a cause ("download failed: " + cause), keeping the cause's kind.
inline Error wrapError(const std::string& words, const Error& cause) {
    return Error{words + cause.message, cause.code};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), error_(std::move(error)) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return error_; }

private:
    bool failed_ = false;
    Error error_;
};

// The success value of Result<void>.
inline Result<void> ok() { return {}; }
