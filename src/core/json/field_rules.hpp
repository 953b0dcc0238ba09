#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What a request field may hold, declared with the field in its record's `fields()` list and
// checked by the binder before any handler sees the request:
//
//   field("password", &R::password).password()        no line break, at most 1024 bytes
//   field("path", &R::path).path()                    at most 4095 bytes, 255 per name
//   field("domain", &R::domain).domain()              at most 253 bytes, 63 per label
//   field("email", &R::email).email()                 64 before the "@", the domain after it
//   field("realm", &R::realm).maxLength(255)          any text, bounded
//   field("port", &R::port).range(1, 65535)           any number kind, bounds included
//   field("quota_mb", &R::quota).atMost(16777216)     one bound (atLeast: the other one)
//   field("level", &R::level).oneOf(tlsLevels)        one of a service's own values
//
// Every text, in whatever field, list or map it stands, refuses a NUL character: C strings,
// the services' tools, file names and configuration texts end at it, so the text the panel sent
// would not be the one acted on. A field whose route refuses a NUL itself, with an answer of its
// own, says so: `.nulCheckedByRoute()`.

namespace tamrel {

// How a text field is measured beyond its byte length.
enum class TextKind : std::uint8_t {
    plain,
    password,  // refuses a line break as well: it would split the line a tool reads it from
    path,      // each name between slashes within the file system's name limit
    domain,    // each label between dots within the DNS label limit
    email,     // a local part within its limit, then a domain
};

inline constexpr std::size_t maxPasswordLength = 1024;
inline constexpr std::size_t maxPathLength = 4095;  // PATH_MAX less its terminating NUL
inline constexpr std::size_t maxPathNameLength = 255;
inline constexpr std::size_t maxDomainLength = 253;
inline constexpr std::size_t maxDomainLabelLength = 63;
inline constexpr std::size_t maxEmailLocalLength = 64;
inline constexpr std::size_t maxEmailLength = maxEmailLocalLength + 1 + maxDomainLength;

struct FieldRules {
    TextKind kind = TextKind::plain;
    std::size_t maxLength = 0;  // 0: no bound beyond the kind's own
    bool nulCheckedByRoute = false;  // the route refuses a NUL with its own answer
    bool ranged = false;
    double low = 0;
    double high = 0;
    std::span<const std::string_view> allowed;  // empty: any text
};

// The first rule `text` breaks, as the binder's error text for the field `key`; empty when it
// keeps them all. An empty text keeps the length, kind and value-list rules: whether the field
// may be empty is the `requiredField` rule's business.
std::string textRuleError(std::string_view key, std::string_view text, const FieldRules& rules);

// The range rule for one number of the field `key`; empty when it holds or none is declared.
std::string rangeRuleError(std::string_view key, double value, const FieldRules& rules);

}  // namespace tamrel
