// The one copy of the JSON type's member functions that json.hpp declares instantiated here.
#include "core/json/json.hpp"

template class nlohmann::basic_json<nlohmann::ordered_map>;
template struct nlohmann::ordered_map<std::string, nlohmann::ordered_json>;
template class nlohmann::json_pointer<std::string>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
