#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tamrel {

// What kind of failure an error stands for, so callers can test a cause through wrapping.
enum class ErrorCode {
    none,
    notFound,
    invalidInput,
    timeout,
    cancelled,
    commandFailed,
};

// A failure: the full text (context prefixes included) and the error it wraps, if any.
class Error {
  public:
    explicit Error(std::string text, ErrorCode code = ErrorCode::none)
        : text_(std::move(text)), code_(code) {}

    const std::string& text() const { return text_; }
    ErrorCode code() const { return code_; }
    const Error* cause() const { return cause_.get(); }

    // A new error whose text is `text` and whose cause is `cause`.
    static Error wrapping(std::string text, Error cause) {
        Error e(std::move(text));
        e.cause_ = std::make_shared<const Error>(std::move(cause));
        return e;
    }

  private:
    std::string text_;
    ErrorCode code_;
    std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// True when `err` or any error it wraps carries `code`.
inline bool errorIs(const Error& err, ErrorCode code) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (e->code() == code) return true;
    }
    return false;
}

inline std::unexpected<Error> fail(std::string text, ErrorCode code = ErrorCode::none) {
    return std::unexpected(Error(std::move(text), code));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Wraps `cause` under a context prefix: wrap("create linux user", e) reads
// "create linux user: <cause text>" and keeps `e` as the cause.
inline std::unexpected<Error> wrap(std::string_view context, Error cause) {
    std::string text = fmt::format("{}: {}", context, cause.text());
    return std::unexpected(Error::wrapping(std::move(text), std::move(cause)));
}

// Like wrap, for formats where the cause does not stand at the end: "{}" in `format` is the
// last argument's place, filled with the cause text.
template <class... Args>
std::unexpected<Error> wrapf(Error cause, fmt::format_string<Args..., const std::string&> format,
                             Args&&... args) {
    std::string text = fmt::format(format, std::forward<Args>(args)..., cause.text());
    return std::unexpected(Error::wrapping(std::move(text), std::move(cause)));
}

}  // namespace tamrel
