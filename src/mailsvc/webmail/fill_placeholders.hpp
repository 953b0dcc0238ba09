#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tamrel::mailsvc {

// `text` with every "{{NAME}}" of `values` replaced by its value. The vhost texts keep nginx's
// own braces, which a format string would have to double.
std::string fillPlaceholders(
    std::string_view text,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace tamrel::mailsvc
