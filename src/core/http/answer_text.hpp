#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/context.hpp"

namespace tamrel::http {

inline constexpr std::string_view jsonType = "application/json; charset=utf-8";

// Status line and headers of an answer, up to and including the blank line. Without a length the
// body goes out chunked; header names or values that would break a line are left out.
std::string answerHead(int status, std::string_view contentType, const HeaderList& headers,
                       std::optional<std::uint64_t> length, bool keepAlive, bool http10);

// A whole answer the server gives by itself, before or instead of a handler: the common
// envelope with "data" null.
std::string ownAnswer(int status, std::string_view error, std::string_view message, bool keepAlive);

}  // namespace tamrel::http
