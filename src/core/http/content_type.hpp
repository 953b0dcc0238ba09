#pragma once

#include <string_view>

namespace tamrel::http {

// How many first bytes of a file the content type is guessed from.
inline constexpr std::size_t sniffLength = 512;

// The content type of a file served for download: from the extension of `name` when it is a
// known one, else guessed from the file's first bytes (text or binary, common file signatures).
std::string_view contentTypeOf(std::string_view name, std::string_view firstBytes);

}  // namespace tamrel::http
