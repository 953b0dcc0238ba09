#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tamrel::backup {

// The non-empty `parts` put together with "/" between them and cleaned lexically; empty when
// every part is. Unlike fs::joinClean an empty first part adds no leading "/": a relative local
// backup path stays relative.
std::string joinPaths(std::initializer_list<std::string_view> parts);

}  // namespace tamrel::backup
