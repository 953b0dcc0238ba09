#pragma once

#include <string_view>

#include <re2/re2.h>

namespace tamrel::patterns {

// A pattern compiled from a fixed text of this program. A text that does not compile is a build
// fault, so it is logged and the process stops before it can serve anything.
class FixedPattern : public RE2 {
  public:
    explicit FixedPattern(std::string_view text);
};

}  // namespace tamrel::patterns
