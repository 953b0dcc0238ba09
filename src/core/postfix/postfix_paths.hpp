#pragma once

namespace tamrel::postfix {

// The files of Postfix's configuration tree the agent reads or writes, and those of postsrsd, the
// sender-rewriting daemon Postfix asks.

constexpr const char* mainCf() {
    return "/etc/postfix/main.cf";
}
constexpr const char* masterCf() {
    return "/etc/postfix/master.cf";
}

// The per-domain certificates: sniDir() holds "<domain>.pem" files, from which sniMap() and its
// compiled table are built.
constexpr const char* sniDir() {
    return "/etc/postfix/sni";
}
constexpr const char* sniMap() {
    return "/etc/postfix/sni_maps";
}
constexpr const char* sniMapDb() {
    return "/etc/postfix/sni_maps.db";
}

// The inbound allow-list: the hash map of sender addresses and domains with its compiled table,
// the CIDR table of client networks, and the clients whose mail skips the milters.
constexpr const char* clientAccessMap() {
    return "/etc/postfix/client_access";
}
constexpr const char* clientAccessDb() {
    return "/etc/postfix/client_access.db";
}
constexpr const char* clientAccessCidr() {
    return "/etc/postfix/client_access.cidr";
}
constexpr const char* milterBypassMap() {
    return "/etc/postfix/milter_bypass";
}

// The recipients accepted at the SRS domain, and the hash map earlier versions used instead.
constexpr const char* srsRecipientAccess() {
    return "/etc/postfix/srs_recipient_access.regexp";
}
constexpr const char* legacySrsRecipientAccess() {
    return "/etc/postfix/srs_recipient_access";
}

// postsrsd's settings, read by its service at start.
constexpr const char* postsrsdDefaults() {
    return "/etc/default/postsrsd";
}

// The tree itself, and the hourly sending limits of the customers' users, which Postfix reads
// through the indexed form postmap makes beside it.
constexpr const char* configDir() {
    return "/etc/postfix";
}
constexpr const char* senderRateLimits() {
    return "/etc/postfix/sender_rate_limits";
}

}  // namespace tamrel::postfix
