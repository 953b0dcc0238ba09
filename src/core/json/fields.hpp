#pragma once

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/json.hpp"

// A record lists its fields once, in a static `fields()` that returns a tuple of `field(...)`
// and `requiredField(...)`: the key (the JSON key, or the name a template reads the field by)
// and the member. That one list binds a request body (JsonBinder), writes the record as JSON in
// the listed order (toJson) and names a member's key in error texts (fieldKey).

namespace tamrel {

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    bool required;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member, false};
}

// A field a request must carry with a value other than its zero value.
template <class T, class M>
constexpr Field<T, M> requiredField(std::string_view key, M T::*member) {
    return {key, member, true};
}

template <class T>
concept DescribedRecord = requires {
    T::fields();
};

// The key listed for `member`; the member must be listed.
template <DescribedRecord T, class M>
constexpr std::string_view fieldKey(M T::*member) {
    std::string_view key;
    std::apply(
        [&](const auto&... f) {
            auto match = [&](const auto& one) {
                if constexpr (std::is_same_v<decltype(one.member), M T::*>) {
                    if (one.member == member) key = one.key;
                }
            };
            (match(f), ...);
        },
        T::fields());
    return key;
}

template <DescribedRecord T>
Json toJson(const T& record);

namespace detail {

template <class V>
inline constexpr bool isRecordList = false;
template <DescribedRecord R>
inline constexpr bool isRecordList<std::vector<R>> = true;

template <class V>
Json fieldJson(const V& value) {
    if constexpr (DescribedRecord<V>) {
        return toJson(value);
    } else if constexpr (isRecordList<V>) {
        Json list = Json::array();
        for (const auto& item : value) list.push_back(toJson(item));
        return list;
    } else {
        return Json(value);
    }
}

}  // namespace detail

// The record as a JSON object: every listed field, in the listed order.
template <DescribedRecord T>
Json toJson(const T& record) {
    Json object = Json::object();
    std::apply(
        [&](const auto&... f) {
            ((object[std::string(f.key)] = detail::fieldJson(record.*(f.member))), ...);
        },
        T::fields());
    return object;
}

}  // namespace tamrel
