#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/field_rules.hpp"
#include "core/json/json.hpp"

// A record lists its fields once, in a static `fields()` that returns a tuple of `field(...)`,
// `requiredField(...)`, `leftOutWhenEmpty(...)` and `embedded(...)`: the key (the JSON key, or the
// name a template reads the field by) and the member. That one list binds a request body
// (JsonBinder), writes the record as JSON in the listed order (toJson) and names a member's key in
// error texts (fieldKey). A field of a request also declares what it may hold (field_rules.hpp),
// e.g. `field("port", &R::port).range(1, 65535)`; the binder refuses what breaks it.
//
// `embedded` puts the fields of a member record in the parent's own key list, in its place and
// with an optional key prefix, so that a set of settings several records carry is declared once.

namespace tamrel {

namespace detail {

template <class V>
inline constexpr bool isOptional = false;
template <class V>
inline constexpr bool isOptional<std::optional<V>> = true;

}  // namespace detail

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    bool required;
    bool leftOutWhenEmpty = false;
    FieldRules rules{};

    constexpr Field password(std::size_t maxBytes = maxPasswordLength) const {
        return withText(TextKind::password, maxBytes);
    }
    constexpr Field path() const { return withText(TextKind::path, maxPathLength); }
    constexpr Field domain() const { return withText(TextKind::domain, maxDomainLength); }
    constexpr Field email() const { return withText(TextKind::email, maxEmailLength); }
    constexpr Field maxLength(std::size_t maxBytes) const { return withText(rules.kind, maxBytes); }
    constexpr Field oneOf(std::span<const std::string_view> values) const {
        Field copy = *this;
        copy.rules.allowed = values;
        return copy;
    }
    // The binder lets a NUL through to the route, whose own check refuses it with the answer
    // its callers were given for it; every other rule still holds.
    constexpr Field nulCheckedByRoute() const {
        Field copy = *this;
        copy.rules.nulCheckedByRoute = true;
        return copy;
    }
    constexpr Field range(double low, double high) const {
        Field copy = *this;
        copy.rules.ranged = true;
        copy.rules.low = low;
        copy.rules.high = high;
        return copy;
    }
    constexpr Field atLeast(double low) const {
        return range(low, std::numeric_limits<double>::max());
    }
    constexpr Field atMost(double high) const {
        return range(std::numeric_limits<double>::lowest(), high);
    }

  private:
    constexpr Field withText(TextKind kind, std::size_t maxBytes) const {
        Field copy = *this;
        copy.rules.kind = kind;
        copy.rules.maxLength = maxBytes;
        return copy;
    }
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

// A field whose key the record's JSON leaves out while it holds nothing: an unset optional, or
// an empty text or list (a set optional is written, whatever it holds). It binds like `field`,
// so an answer can say "unknown" by leaving a key out.
template <class T, class M>
requires detail::isOptional<M> || requires(const M& value) {
    value.empty();
}
constexpr Field<T, M> leftOutWhenEmpty(std::string_view key, M T::*member) {
    return {key, member, false, true};
}

template <class T>
concept DescribedRecord = requires {
    T::fields();
};

// A member record whose fields stand in the parent's key list, each key behind `prefix`.
template <class T, class S>
struct Embedded {
    std::string_view prefix;
    S T::*member;
};

template <class T, DescribedRecord S>
constexpr Embedded<T, S> embedded(S T::*member) {
    return {{}, member};
}

template <class T, DescribedRecord S>
constexpr Embedded<T, S> embedded(std::string_view prefix, S T::*member) {
    return {prefix, member};
}

namespace detail {

template <class F>
inline constexpr bool isEmbedded = false;
template <class T, class S>
inline constexpr bool isEmbedded<Embedded<T, S>> = true;

// Calls visit(key, value, listed) for each field of `record` (a record or a const one) in the
// listed order, an embedded record's fields in its place with their keys behind `prefix`.
template <class R, class Visit>
void forEachField(R& record, std::string_view prefix, Visit& visit) {
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& listed) {
                std::string key(prefix);
                if constexpr (isEmbedded<std::remove_cvref_t<decltype(listed)>>) {
                    key += listed.prefix;
                    forEachField(record.*(listed.member), key, visit);
                } else {
                    key += listed.key;
                    visit(std::string_view(key), record.*(listed.member), listed);
                }
            };
            (one(f), ...);
        },
        std::remove_const_t<R>::fields());
}

// The key of `member` among the fields of T and of its embedded records, behind `prefix`;
// nullopt where it is not listed.
template <DescribedRecord T, class M, class C>
std::optional<std::string> findFieldKey(M C::*member, std::string_view prefix) {
    std::optional<std::string> key;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& listed) {
                if (key) return;
                using Listed = std::remove_cvref_t<decltype(listed)>;
                if constexpr (isEmbedded<Listed>) {
                    using Sub = std::remove_cvref_t<decltype(std::declval<T&>().*(listed.member))>;
                    key =
                        findFieldKey<Sub>(member, std::string(prefix) + std::string(listed.prefix));
                } else if constexpr (std::is_same_v<decltype(listed.member), M C::*>) {
                    if (listed.member == member)
                        key = std::string(prefix) + std::string(listed.key);
                }
            };
            (one(f), ...);
        },
        T::fields());
    return key;
}

}  // namespace detail

// The key listed for `member` of T, or of a record T embeds (with the embedding's prefix); the
// member must be listed.
template <DescribedRecord T, class M, class C>
std::string fieldKey(M C::*member) {
    return detail::findFieldKey<T>(member, {}).value_or(std::string());
}

template <class M, DescribedRecord T>
std::string fieldKey(M T::*member) {
    return fieldKey<T, M, T>(member);
}

template <DescribedRecord T>
Json toJson(const T& record);

namespace detail {

template <class V>
inline constexpr bool isRecordList = false;
template <DescribedRecord R>
inline constexpr bool isRecordList<std::vector<R>> = true;

// What leftOutWhenEmpty leaves out; a kind it does not take (a number, a flag) always holds
// something.
template <class V>
bool holdsNothing(const V& value) {
    if constexpr (isOptional<V>) {
        return !value.has_value();
    } else if constexpr (requires { value.empty(); }) {
        return value.empty();
    } else {
        return false;
    }
}

template <class V>
Json fieldJson(const V& value) {
    if constexpr (isOptional<V>) {
        // unset writes null, as the binder reads null back into an unset value
        return value ? fieldJson(*value) : Json(nullptr);
    } else if constexpr (DescribedRecord<V>) {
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

// The record as a JSON object: every listed field, in the listed order, an embedded record's
// fields flat in its place; an unset optional field is written as null, and a field listed with
// leftOutWhenEmpty not at all while it holds nothing.
template <DescribedRecord T>
Json toJson(const T& record) {
    Json object = Json::object();
    auto write = [&](std::string_view key, const auto& value, const auto& listed) {
        if (listed.leftOutWhenEmpty && detail::holdsNothing(value)) return;
        object[std::string(key)] = detail::fieldJson(value);
    };
    detail::forEachField(record, {}, write);
    return object;
}

}  // namespace tamrel
