#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The only privileges a request may grant on a database: SELECT, INSERT, UPDATE, DELETE,
// CREATE, DROP, ALTER, INDEX, REFERENCES and CREATE TEMPORARY TABLES, in that order.
std::span<const std::string_view> allowedGrantPrivileges();

bool isAllowedGrantPrivilege(std::string_view keyword);

// The hosts an account may be bound to: exactly "localhost", exactly "%", or an IPv4 address of
// four dot-separated parts of one to three decimal digits each, at most 255 (leading zeros
// allowed). No other host name, no other wildcard, no IPv6 address, no netmask.
bool isValidHost(std::string_view host);

// The grants of a request, each trimmed and in upper case, in the request's order with
// duplicates kept. Fails with "at least one grant is required" for an empty list and with
// "invalid grant: <entry as given>" for the first entry that is not an allowed privilege.
Result<std::vector<std::string>> validateGrants(const std::vector<std::string>& grants);

}  // namespace tamrel::databases
