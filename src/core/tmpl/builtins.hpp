#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/parse_tree.hpp"

namespace tamrel::tmpl {

// The built-in function of that name, or Builtin::none.
Builtin builtinByName(std::string_view name);

// Empty when `count` arguments suit the built-in, else the message saying what it wants.
std::string builtinArityError(Builtin fn, std::string_view name, size_t count);

// false, 0, "", null and an empty list or object are false; everything else is true.
bool truth(const Json& v);

// eq, ne, lt, le, gt and ge of two values. Numbers compare by value whether whole or not;
// texts byte by byte; flags and null only for (in)equality. Anything else is an error.
Result<bool> compare(Builtin op, const Json& a, const Json& b);

// Bytes of a text, elements of a list or object.
Result<Json> length(const Json& v);

// Appends the printed form of a value: a text as it stands, numbers in decimal, null as
// "<no value>", lists as "[a b]" and objects as "map[k:v]" with their keys sorted.
void printValue(const Json& v, std::string& out);

}  // namespace tamrel::tmpl
