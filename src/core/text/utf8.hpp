#pragma once

#include <string_view>

namespace tamrel::text {

// True when `text` is well-formed UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, no UTF-16 surrogate and nothing beyond U+10FFFF.
bool validUtf8(std::string_view text);

}  // namespace tamrel::text
