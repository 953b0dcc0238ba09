#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::nft {

// nft joins its argument vector into one command line and parses that, so a ";" inside one
// argument starts a new nft command. Every text from outside the agent passes one of these
// checks before it reaches nft or an nft script.

// A port as nft must get it: decimal digits from 1 to 65535 in their plain form ("0022" gives
// "22"; nft itself would read the leading zero as octal). Fails with "invalid port \"<text>\"".
Result<std::string> nftPort(std::string_view text);

// One IPv4 or IPv6 address or prefix, in the form nft lists it back (net::canonicalIPOrCIDR), so
// the listing can be searched for it. Fails with "invalid address \"<text>\"".
Result<std::string> nftSource(std::string_view text);

// "ip6" for an IPv6 source, "ip" for an IPv4 one (a source of nftSource).
std::string_view sourceFamilyWord(std::string_view source);

// A comment text that can stand inside nft's double quotes: printable ASCII without '"' and
// '\'. Fails with "invalid comment \"<text>\"".
Result<void> checkNftComment(std::string_view comment);

// The comment argument: the text enclosed in double quotes, which nft takes as one string and
// lists the same way.
std::string quotedComment(std::string_view comment);

}  // namespace tamrel::nft
