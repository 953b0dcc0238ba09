#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tamrel::hostadmin {

// Where one type of the host's logs is read from.
struct logSpec {
    // "file", "journald", "journald_multi" or "file_or_journald".
    std::string kind;
    // The unit whose journal is read; for "journald_multi" a comma-separated list tried in order.
    std::string unit;
    std::string path;
};

// The host's log types by their short names, built once.
const std::map<std::string, logSpec, std::less<>>& systemLogSpecs();

// The type names joined by ", ", for the answer to an unknown type.
std::string systemLogTypeNames();

}  // namespace tamrel::hostadmin
