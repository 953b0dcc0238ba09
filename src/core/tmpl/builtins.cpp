/*
 * Implements the template built-ins over Json values, with output and truth rules in the manner of
 * Go's templates. One constant table serves both the lookup by name and the check of the argument
 * count. Comparison first sorts values into coarse kinds, so signed, unsigned and real numbers
 * count as one kind and are compared by value. Printing recurses through arrays and objects and
 * appends to the caller's string. Nothing is kept between calls.
 */
#include "core/tmpl/builtins.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace tamrel::tmpl {

namespace {

// Both bounds are inclusive.
struct BuiltinSpec {
    std::string_view name;
    Builtin fn;
    size_t minArgs;
    size_t maxArgs;  // SIZE_MAX: no upper bound
};

constexpr BuiltinSpec kBuiltins[] = {
    {"and", Builtin::and_, 1, SIZE_MAX}, {"or", Builtin::or_, 1, SIZE_MAX},
    {"not", Builtin::not_, 1, 1},        {"eq", Builtin::eq, 2, SIZE_MAX},
    {"ne", Builtin::ne, 2, 2},           {"lt", Builtin::lt, 2, 2},
    {"le", Builtin::le, 2, 2},           {"gt", Builtin::gt, 2, 2},
    {"ge", Builtin::ge, 2, 2},           {"len", Builtin::len, 1, 1},
};

// Arrays and objects fall under `other`, which compare refuses.
enum class Kind { null, boolean, number, string, other };

Kind kindOf(const Json& v) {
    if (v.is_null()) return Kind::null;
    if (v.is_boolean()) return Kind::boolean;
    if (v.is_number()) return Kind::number;
    if (v.is_string()) return Kind::string;
    return Kind::other;
}

// Whole numbers compare exactly, also between the signed and unsigned forms JSON numbers take;
// a real number on either side compares both as reals.
std::partial_ordering compareNumbers(const Json& a, const Json& b) {
    // Integers beyond 2^53 may be rounded here: 9007199254740993 compares equal to
    // 9007199254740992.0. A NaN makes the result unordered.
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() <=> b.get<double>();
    bool au = a.is_number_unsigned();
    bool bu = b.is_number_unsigned();
    if (au == bu) {
        if (au) return a.get<std::uint64_t>() <=> b.get<std::uint64_t>();
        return a.get<std::int64_t>() <=> b.get<std::int64_t>();
    }
    if (au) {
        auto sb = b.get<std::int64_t>();
        // The sign is settled before the cast: -1 cast to unsigned would be 18446744073709551615
        // and rank above the other side.
        if (sb < 0) return std::partial_ordering::greater;
        return a.get<std::uint64_t>() <=> static_cast<std::uint64_t>(sb);
    }
    auto sa = a.get<std::int64_t>();
    if (sa < 0) return std::partial_ordering::less;
    return static_cast<std::uint64_t>(sa) <=> b.get<std::uint64_t>();
}

// Returns the bare error, which converts to whichever Result the caller returns.
std::unexpected<Error> incompatible(const Json& a, const Json& b) {
    return failf("incompatible types for comparison: {} and {}", a.type_name(), b.type_name());
}

// Real numbers print like Go's %v: the shortest exact digits, in exponent form below 1e-4 and
// from 1e6 up.
void printReal(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[64];
    // The scientific form is made first because its exponent decides the layout: 1234567.0 gives
    // "1.234567e+06" and stays so, while 123456.5 has exponent 5 and is printed in fixed form.
    auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view text(buf, sci.ptr - buf);
    int exp = 0;
    std::string_view e = text.substr(text.find('e') + 1);
    // std::from_chars does not accept a leading "+".
    if (e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
    if (exp < -4 || exp >= 6) {
        out += text;
        return;
    }
    // Overwrites the buffer `text` points into, so `text` must not be used from here on.
    auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
}

// Strings are written without quotes at any depth: {"b": 1, "a": ["x", null]} prints as map[a:[x
// <nil>] b:1].
void print(const Json& v, std::string& out, bool nested) {
    switch (v.type()) {
        case Json::value_t::string:
            out += v.get_ref<const std::string&>();
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            printReal(v.get<double>(), out);
            return;
        case Json::value_t::array: {
            out += '[';
            for (size_t i = 0; i < v.size(); ++i) {
                if (i > 0) out += ' ';
                print(v[i], out, true);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            // Pointers into `v` avoid copying keys and values. Sorting them makes the output
            // independent of the order the object itself keeps.
            std::vector<std::pair<const std::string*, const Json*>> items;
            for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &*it);
            std::ranges::sort(items, {}, [](const auto& kv) { return *kv.first; });
            out += "map[";
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += ' ';
                out += *items[i].first;
                out += ':';
                print(*items[i].second, out, true);
            }
            out += ']';
            return;
        }
        default:
            // A null inside a container prints differently from a null that is the whole value.
            out += nested ? "<nil>" : "<no value>";
            return;
    }
}

}  // namespace

Builtin builtinByName(std::string_view name) {
    for (const BuiltinSpec& b : kBuiltins) {
        if (b.name == name) return b.fn;
    }
    return Builtin::none;
}

std::string builtinArityError(Builtin fn, std::string_view name, size_t count) {
    for (const BuiltinSpec& b : kBuiltins) {
        // Skips other functions and counts within bounds, so an empty result means the count is
        // acceptable. Builtin::none is not in the table and gives the empty text too.
        if (b.fn != fn || (count >= b.minArgs && count <= b.maxArgs)) continue;
        if (b.maxArgs == SIZE_MAX) {
            return fmt::format("wrong number of args for {}: want at least {} got {}", name,
                               b.minArgs, count);
        }
        // Naming minArgs alone is enough because entries with an upper bound have both bounds
        // equal; "not" with two arguments reports "want 1 got 2".
        return fmt::format("wrong number of args for {}: want {} got {}", name, b.minArgs, count);
    }
    return {};
}

// Zero, null and empty strings, arrays and objects are false. The string "0" is true because only
// its length counts, and so is NaN, which differs from 0.
bool truth(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return false;
    }
}

// Equality accepts null on either side, and null equals only null. Ordering takes two numbers or
// two strings.
Result<bool> compare(Builtin op, const Json& a, const Json& b) {
    Kind ka = kindOf(a);
    Kind kb = kindOf(b);
    if (op == Builtin::eq || op == Builtin::ne) {
        bool equal = false;
        if (ka == Kind::null || kb == Kind::null) {
            equal = ka == kb;
        } else if (ka != kb) {
            return incompatible(a, b);
        } else if (ka == Kind::boolean) {
            equal = a.get<bool>() == b.get<bool>();
        } else if (ka == Kind::number) {
            // NaN is unordered, so eq gives false and ne true, even for NaN against itself.
            equal = compareNumbers(a, b) == std::partial_ordering::equivalent;
        } else if (ka == Kind::string) {
            equal = a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        } else {
            return failf("non-comparable type {}", a.type_name());
        }
        return op == Builtin::eq ? equal : !equal;
    }
    // Both operands are checked before their kinds are compared, so true against 1 is reported as
    // an invalid type rather than as incompatible types.
    for (const Json* v : {&a, &b}) {
        Kind k = kindOf(*v);
        if (k != Kind::number && k != Kind::string) {
            return failf("invalid type for comparison: {}", v->type_name());
        }
    }
    if (ka != kb) return incompatible(a, b);
    // Strings compare byte by byte, so "10" sorts before "9". With a NaN all four orderings give
    // false.
    std::partial_ordering ord =
        ka == Kind::number ? compareNumbers(a, b)
                           : a.get_ref<const std::string&>() <=> b.get_ref<const std::string&>();
    switch (op) {
        case Builtin::lt:
            return ord < 0;
        case Builtin::le:
            return ord <= 0;
        case Builtin::gt:
            return ord > 0;
        // Stands for ge; `op` must be one of the six comparisons, since any other value reaching
        // this point is answered as ge.
        default:
            return ord >= 0;
    }
}

Result<Json> length(const Json& v) {
    // Counts bytes, not characters: "é" in UTF-8 has length 2.
    if (v.is_string()) return Json(v.get_ref<const std::string&>().size());
    if (v.is_array() || v.is_object()) return Json(v.size());
    return failf("len of type {}", v.type_name());
}

// Starts outside any container, so a null prints as "<no value>".
void printValue(const Json& v, std::string& out) {
    print(v, out, false);
}

}  // namespace tamrel::tmpl
