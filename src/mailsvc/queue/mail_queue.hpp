#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// The longest line of "postqueue -j" output read; a longer one (a message with very many
// recipients) ends the reading there.
inline constexpr std::size_t queueLineLimit = 64 * 1024;

// The non-empty lines of "postqueue -j" output, each trimmed, up to the first line that passes
// queueLineLimit.
std::vector<std::string_view> queueLines(std::string_view output);

// The queue entries of "postqueue -j" output, one JSON object a line, passed on unchanged. A line
// that is no JSON object is left out with the warning "failed to parse mail queue entry". Never
// null: no entry gives an empty list.
Json parseQueueEntries(std::string_view output);

// A queue id as the delete route takes it: one or more of 0-9, A-F and a-f, nothing else.
bool isQueueID(std::string_view id);

}  // namespace tamrel::mailsvc
