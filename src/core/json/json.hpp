#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The agent's one JSON type, its object map, pointer and serializer are instantiated once, in
// json_instances.cpp: each file that uses them compiles their member functions for inlining at
// most, rather than every object file carrying its own copy of each.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template struct nlohmann::ordered_map<std::string, nlohmann::ordered_json>;
extern template class nlohmann::json_pointer<std::string>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;

namespace tamrel {

// Every answer keeps its keys in the order they were set: the order is part of the contract.
using Json = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
inline std::string dumpJson(const Json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tamrel
