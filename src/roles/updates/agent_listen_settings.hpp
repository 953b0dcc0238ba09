#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::roles {

// The AGENT_BIND_ADDR a bind mode wants given the current one: "local" wants "127.0.0.1", "all"
// the empty value (every address), "auto-local" "127.0.0.1" only while none is recorded (else the
// current one stays). Unset for any other mode.
std::optional<std::string> wantedBindAddr(std::string_view mode, std::string_view current);

// The caller's address as the agent-port rule's source: one IPv4 or IPv6 address (no prefix) in
// nft's form, an IPv4-mapped IPv6 address as IPv4. Unset when the text is no such address, or a
// loopback or unspecified one (the panel would shut itself out); private addresses pass.
std::optional<std::string> routableSourceAddress(std::string_view peer);

}  // namespace tamrel::roles
