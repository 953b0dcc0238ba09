#pragma once

#include <string>
#include <string_view>

namespace tamrel::mailsvc {

// The number a line of an Rspamd settings file gives `key`: the first line (trimmed) that begins
// with the key and has an "=", whose value (trimmed, one trailing ";" removed, trimmed again)
// reads as a number. The match is on the beginning only, so "reject" also takes "rejected = 3;".
// 0 when no line gives a number.
double parseRspamdValue(std::string_view text, std::string_view key);

// A score as the managed Rspamd files write it: decimal with exactly one digit after the point,
// rounded to the nearest with ties to the even digit (15 → "15.0", 7.25 → "7.2").
std::string rspamdScore(double value);

}  // namespace tamrel::mailsvc
