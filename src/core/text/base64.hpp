#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::text {

// Standard base64 of `bytes`, padded with "=", on one line.
std::string encodeBase64(std::string_view bytes);

// Decodes standard base64 (the "+" and "/" alphabet, padded with "=" to a multiple of four
// characters). Line feeds and carriage returns are skipped wherever they stand; any other
// character outside the alphabet, missing padding or text after the padding gives nothing.
std::optional<std::string> decodeBase64(std::string_view encoded);

}  // namespace tamrel::text
