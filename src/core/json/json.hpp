#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tamrel {

// Every answer keeps its keys in the order they were set: the order is part of the contract.
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
inline std::string dumpJson(const Json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tamrel
