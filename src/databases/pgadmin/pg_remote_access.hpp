#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/postgres/postgres_paths.hpp"

namespace tamrel::databases {

// What opening the node's PostgreSQL to the panel's address writes: a listen drop-in in the main
// cluster's conf.d, one pg_hba.conf line per address and one firewall rule per address.

// The drop-in's name below the configuration directory and its whole content.
inline constexpr std::string_view pgListenDropInName = "conf.d/tamrel-remote.conf";
inline constexpr std::string_view pgListenDropIn =
    "# tamrel: allow panel-side Adminer to reach this node's PostgreSQL\n"
    "listen_addresses = '*'\n";

// The comment of the firewall rule that admits an address to port 5432.
inline constexpr std::string_view pgRemoteRuleComment = "tamrel-pg-remote";

// The configuration directory of the main cluster: among "<root>/*/main/postgresql.conf", the
// directory of the highest version, versions compared part by part as numbers ("9.6" below
// "15"). Fails with "no PostgreSQL cluster configured" when nothing matches.
Result<std::string> pgMainConfDir(const std::string& root = postgres::configRoot());

// The pg_hba.conf line (without line feed) that admits `address` with a password:
// "host\tall\tall\t<address>/32\tscram-sha-256\t# tamrel-remote-access".
std::string pgRemoteHBALine(std::string_view address);

// True when a line of the pg_hba.conf text holds "<address>/32" as a whole blank-separated field,
// a commented-out line included; "1.2.3.4" is not found in a line for 11.2.3.4.
bool pgHBAHasAddress(std::string_view hba, std::string_view address);

// True when one rule of an "nft list chain inet filter input" listing has `address` as its
// source and the comment tamrel-pg-remote; the two on different rules do not count.
bool pgRemoteRuleListed(std::string_view inputChainListing, std::string_view address);

}  // namespace tamrel::databases
