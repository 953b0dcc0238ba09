#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::wordpress {

// The answer of a route whose result is what wp-cli printed.
struct WPOutput {
    std::string Output;
    static constexpr auto fields() { return std::tuple{field("output", &WPOutput::Output)}; }
};

}  // namespace tamrel::wordpress
