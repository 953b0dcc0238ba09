#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// The configuration profile that sets up a mail account (and, for a mailbox with groupware, a
// calendar and an address book) on Apple devices, signed with the certificate of the domain's
// autoconfiguration hosts when there is one.

// The reverse-DNS prefix of every identifier in a profile.
inline constexpr std::string_view profileIdentifierPrefix = "com.tamrel";

// A version 4 UUID text made from the SHA-256 digest of `text`: the same text always gives the
// same UUID, so a profile installed again replaces the earlier one.
std::string stableUUID(std::string_view text);

// The profile's address check: an "@" that is neither first nor last, and none of blank, tab,
// CR, LF, "<", ">" or the double quote.
bool validProfileAddress(std::string_view address);

// The property list for `address` (its domain after the last "@"), the mail server `hostname`,
// with the calendar and address book payloads when `groupware`.
std::string mobileconfigText(std::string_view address, std::string_view hostname, bool groupware);

// The profile as a DER S/MIME signed message made by openssl with the lineage of `domain`'s
// autoconfiguration hosts. `domain` must pass domainNamePattern before it names a path; a domain
// that does not fails with "invalid domain" and nothing is opened. Without cert.pem: "autoconfig
// cert not found for <domain>".
Result<std::string> signMobileconfig(std::string_view profile, std::string_view domain);

struct Mobileconfig {
    std::string bytes;
    bool signedProfile = false;
};

// The profile of `address`, signed when signing succeeds, else the plain property list.
Mobileconfig buildSignedMobileconfig(std::string_view address);

}  // namespace tamrel::mailsvc
