/*
 * Supplies the configuration texts of the mail gateway: Rspamd's local files, Dovecot's sockets
 * for Postfix, a Postfix submission service and the local Unbound resolver. Nothing is written to
 * disk here; the functions return text and their callers do the rest. The Rspamd lists are built
 * once, two of them partly or wholly from the tables above them, while the texts that take an
 * argument are built on each call. Several texts depend on each other: signing paths, symbol names
 * and the resolver port have to agree across functions.
 */
#include "mailsvc/gateway/gateway_texts.hpp"

#include <fmt/format.h>

namespace tamrel::mailsvc {

namespace {

// Rspamd's public fuzzy storage: the check only reads from it, it never trains it.
constexpr std::string_view fuzzyStorageDomain = "rspamd.com";
constexpr std::string_view fuzzyStorageServers = "fuzzy1.rspamd.com:11335,fuzzy2.rspamd.com:11335";
constexpr std::string_view fuzzyStorageKey = "icy63itbhhni8bq15ntp5n5symuixf73s1kpjh6skaq4e7nx5fiy";

// The text is a format string, so doubled braces come out as single ones. {0} is used twice, which
// keeps the heading and the rule's name the same.
std::string fuzzyCheckText() {
    return fmt::format(
        "# tamrel — Fuzzy hash spam detection via {0}\n"
        "enabled = true;\n"
        "rule \"{0}\" {{\n"
        "  algorithm = \"mumhash\";\n"
        "  servers = \"round-robin:{1}\";\n"
        "  encryption_key = \"{2}\";\n"
        "  symbol = \"FUZZY_UNKNOWN\";\n"
        "  mime_types = [\"*\"];\n"
        "  max_score = 20.0;\n"
        "  read_only = yes;\n"
        "  skip_unknown = yes;\n"
        "}}\n",
        fuzzyStorageDomain, fuzzyStorageServers, fuzzyStorageKey);
}

// The strings are put between double quotes without escaping, so they must not hold a double
// quote. The weight is printed with one decimal; a finer value would be rounded.
struct ScoreOverride {
    std::string_view group;
    std::string_view symbol;
    double weight;
    std::string_view description;
};

// Rows of one group must stand next to each other, as groupsText opens a new block whenever the
// group changes. Weights add to a message's score and are to be read against actions.conf:
// R_SPF_FAIL with 8.0 alone passes add_header (6) but not reject (12), while DMARC_POLICY_REJECT
// with 16.0 alone passes both. The negative DNSWL weight lowers the score.
constexpr ScoreOverride scoreOverrides[] = {
    {"spf", "R_SPF_NA", 1.0, "Missing SPF record"},
    {"spf", "R_SPF_FAIL", 8.0, "SPF check failed"},
    {"dkim", "R_DKIM_NA", 2.0, "Missing DKIM signature"},
    {"dmarc", "DMARC_NA", 2.0, "Missing DMARC record"},
    {"dmarc", "DMARC_POLICY_REJECT", 16.0, "DMARC policy is reject"},
    {"header", "RCVD_COUNT_ZERO", 3.0, "No Received headers"},
    {"header", "FORGED_SENDER", 3.0, "From does not match envelope sender"},
    {"header", "FROM_NEQ_ENVFROM", 1.5, "From/Envelope-From mismatch"},
    {"header", "TO_DN_NONE", 1.0, "No display name in To header"},
    {"header", "MISSING_TO", 2.0, "Missing To header"},
    {"header", "R_UNDISC_RCPT", 2.0, "Undisclosed recipients"},
    {"hfilter", "HFILTER_HOSTNAME_UNKNOWN", 8.5, "Unknown sender hostname (no PTR)"},
    {"dnswl", "DNSWL", -1.0, "DNS whitelist (reduced trust)"},
};

std::string groupsText() {
    std::string out = "# tamrel — Custom score overrides (stricter than rspamd defaults)\n";
    std::string_view open;
    for (const ScoreOverride& o : scoreOverrides) {
        // Compares with the group of the row before. The two spf rows share one block; the first
        // dkim row closes it and opens the next. For the very first row nothing is open yet, so no
        // closing braces are written.
        if (o.group != open) {
            if (!open.empty()) out += "  }\n}\n";
            out += fmt::format("\ngroup \"{}\" {{\n  symbols {{\n", o.group);
            open = o.group;
        }
        out += fmt::format("    \"{}\" {{ weight = {:.1f}; description = \"{}\"; }}\n", o.symbol,
                           o.weight, o.description);
    }
    // Closes the last group, which no later row does. This counts on the table having at least one
    // row.
    out += "  }\n}\n";
    return out;
}

// The name is written bare as the section's name and the comment after a single "#", so neither
// may hold a line break.
struct CompositeRule {
    std::string_view name;
    std::string_view comment;
    std::string_view expression;
    double score;
    std::string_view description;
};

// The expressions refer to Rspamd symbols by exact name, some of which, such as R_DKIM_NA and
// RCVD_COUNT_ZERO, also get their weight in scoreOverrides. Measured against actions.conf, the
// 50.0 of SPOOFED_OWN_DOMAIN is far beyond reject (12) by itself, while the 4.0 of NO_AUTH_AT_ALL
// by itself only reaches greylist (4).
constexpr CompositeRule compositeRules[] = {
    {"SPOOFED_OWN_DOMAIN", "Domain spoofing: own domain in From without SPF/DKIM → instant reject",
     "LOCAL_FROM & !R_SPF_ALLOW & !R_DKIM_ALLOW", 50.0,
     "Own domain spoofed without SPF/DKIM authentication"},
    {"NO_AUTH_AT_ALL", "No authentication at all", "R_DKIM_NA & DMARC_NA", 4.0,
     "No DKIM and no DMARC"},
    {"SUSPICIOUS_NO_RECEIVED", "Suspicious: no received headers + no DKIM",
     "RCVD_COUNT_ZERO & R_DKIM_NA", 5.0, "No Received headers and no DKIM (likely forged)"},
    {"FREEMAIL_POLICY_FAILURE", "Freemail with DMARC failure → likely phishing",
     "FREEMAIL_FROM & (DMARC_POLICY_REJECT | DMARC_POLICY_QUARANTINE)", 16.0,
     "Freemail sender with DMARC policy failure"},
    {"FREEMAIL_TO_UNDISC_RCPT", "Freemail + undisclosed recipients → mass spam",
     "FREEMAIL_FROM & R_UNDISC_RCPT", 5.0, "Freemail sender with undisclosed recipients"},
    {"FORGED_W_BAD_POLICY", "Forged sender + missing auth policy",
     "FORGED_SENDER & (R_SPF_NA | R_SPF_SOFTFAIL)", 3.0,
     "Forged sender with missing/weak SPF policy"},
};

std::string compositesText() {
    std::string out =
        "# tamrel — Composite rules\n"
        "# Multi-condition spam detection for sophisticated attack patterns.\n";
    for (const CompositeRule& r : compositeRules) {
        // Adjacent literals form one format string, with the five arguments in the order comment,
        // name, expression, score, description. Each rule begins with a line feed, which leaves an
        // empty line between rules.
        out += fmt::format(
            "\n# {}\n{} {{\n  expression = \"{}\";\n  score = {:.1f};\n  description = "
            "\"{}\";\n}}\n",
            r.comment, r.name, r.expression, r.score, r.description);
    }
    return out;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid and later calls give the same list.
const std::vector<RspamdLocalFile>& rspamdFilesBeforeSettings() {
    // $domain and $selector are filled in by Rspamd, not here. With the selector "mail", the key
    // for example.org is looked for as "example.org.mail.key", so a key stored under another
    // selector is not found through this path. The thresholds in actions.conf rise from greylist
    // to reject.
    static const std::vector<RspamdLocalFile> files{
        {"dkim_signing.conf",
         "# tamrel — DKIM signing via rspamd\n"
         "enabled = true;\n"
         "path = \"/var/lib/rspamd/dkim/$domain.$selector.key\";\n"
         "selector = \"mail\";\n"},
        {"milter_headers.conf",
         "# tamrel — Milter headers for Sieve spam filtering + diagnostics\n"
         "use = [\"x-spamd-bar\", \"x-spam-level\", \"x-spam-flag\", \"x-spam-status\", "
         "\"authentication-results\"];\n"},
        {"actions.conf",
         "# tamrel — Spam action thresholds\n"
         "greylist = 4;\n"
         "add_header = 6;\n"
         "reject = 12;\n"},
    };
    return files;
}

const std::vector<RspamdLocalFile>& rspamdFilesAfterSettings() {
    // arc.conf signs with the same key path and selector as dkim_signing.conf, so a change to one
    // belongs in both. In ratelimit.conf a full bucket empties at its rate: 100 messages at 1 a
    // minute take 100 minutes, 30 at 0.5 a minute take 60. These plain literals are not format
    // strings, so their braces stand single.
    static const std::vector<RspamdLocalFile> files{
        {"classifier-bayes.conf",
         "# tamrel — Bayesian classifier with Redis backend\n"
         "backend = \"redis\";\n"
         "autolearn = true;\n"
         "servers = \"127.0.0.1\";\n"},
        {"dmarc.conf", "# tamrel — DMARC verification\nenabled = true;\n"},
        {"arc.conf",
         "# tamrel — ARC signing\n"
         "enabled = true;\n"
         "path = \"/var/lib/rspamd/dkim/$domain.$selector.key\";\n"
         "selector = \"mail\";\n"},
        {"phishing.conf",
         "# tamrel — Phishing detection\n"
         "enabled = true;\n"
         "openphish_enabled = true;\n"
         "phishtank_enabled = true;\n"},
        {"mx_check.conf", "# tamrel — MX validity check\nenabled = true;\n"},
        {"reputation.conf", "# tamrel — Reputation tracking\nenabled = true;\n"},
        {"ratelimit.conf",
         "# tamrel — Rate limiting for outbound mail\n"
         "enabled = true;\n"
         "rates {\n"
         "  to = {\n"
         "    symbol = \"RATELIMIT_TO\";\n"
         "    bucket {\n"
         "      burst = 100;\n"
         "      rate = \"1 / 1min\";\n"
         "    }\n"
         "  }\n"
         "  to_ip_from = {\n"
         "    symbol = \"RATELIMIT_TO_IP_FROM\";\n"
         "    bucket {\n"
         "      burst = 30;\n"
         "      rate = \"0.5 / 1min\";\n"
         "    }\n"
         "  }\n"
         "}\n"},
        {"asn.conf", "# tamrel — ASN lookup for sender IP enrichment\nenabled = true;\n"},
        {"fuzzy_check.conf", fuzzyCheckText()},
    };
    return files;
}

const std::vector<RspamdLocalFile>& rspamdFilesAfterRBL() {
    static const std::vector<RspamdLocalFile> files{
        {"groups.conf", groupsText()},
        {"composites.conf", compositesText()},
    };
    return files;
}

// Setting an action to null removes its threshold, so for authenticated senders even the 50.0 of
// SPOOFED_OWN_DOMAIN leads to none of the three actions. "add header" is quoted because this
// spelling holds a space.
std::string_view rspamdSettingsText() {
    return "# tamrel — settings module\n"
           "# Authenticated senders (a customer's own website / mail clients) must not be\n"
           "# spam-tagged. Skip the reject / add-header / greylist actions for them.\n"
           "authenticated_ham {\n"
           "  priority = 10;\n"
           "  authenticated = yes;\n"
           "  apply \"default\" {\n"
           "    actions {\n"
           "      reject = null;\n"
           "      \"add header\" = null;\n"
           "      greylist = null;\n"
           "    }\n"
           "  }\n"
           "}\n";
}

// The socket lies inside Postfix's queue directory, where a chrooted Postfix process can still
// reach it. Mode 0600 leaves it to the postfix user alone.
std::string_view gatewayLmtpText() {
    return "# tamrel — Dovecot LMTP for Postfix delivery\n"
           "service lmtp {\n"
           "  unix_listener /var/spool/postfix/private/dovecot-lmtp {\n"
           "    mode = 0600\n"
           "    user = postfix\n"
           "    group = postfix\n"
           "  }\n"
           "}\n";
}

// Builds the file anew and carries over just one thing from the old text: the exact mechanisms
// line, if it was there. Other old settings are not kept, and an empty old text gives the listener
// alone.
std::string gatewayAuthText(std::string_view oldAuthConf) {
    constexpr std::string_view listener =
        "# tamrel — Dovecot SASL for Postfix\n"
        "service auth {\n"
        "  unix_listener /var/spool/postfix/private/auth {\n"
        "    mode = 0660\n"
        "    user = postfix\n"
        "    group = postfix\n"
        "  }\n"
        "}\n";
    constexpr std::string_view mechanisms = "auth_mechanisms = plain login";
    bool keepMechanisms = false;
    for (size_t start = 0; start < oldAuthConf.size();) {
        size_t end = oldAuthConf.find('\n', start);
        if (end == std::string_view::npos) end = oldAuthConf.size();
        // The whole line must be equal: an indented or commented line, or one ending in a carriage
        // return, does not count.
        if (oldAuthConf.substr(start, end - start) == mechanisms) keepMechanisms = true;
        // For a last line without a line feed, end is the text's size, so this steps past it and
        // ends the loop.
        start = end + 1;
    }
    return keepMechanisms ? fmt::format("{}\n{}", mechanisms, listener) : std::string(listener);
}

// Master.cf text for appending: the leading line feed sets it apart from what stands before. The
// "-o" lines must stay indented, as that makes them continue the service line, and their values
// use commas because white space would split them. A client in mynetworks passes the client
// restrictions but still needs a login to pass the recipient restrictions.
std::string_view legacySubmissionBlock() {
    return "\n"
           "# Submission — authenticated SMTP for customers (port 587)\n"
           "submission inet n       -       y       -       -       smtpd\n"
           "  -o syslog_name=postfix/submission\n"
           "  -o smtpd_tls_security_level=encrypt\n"
           "  -o smtpd_sasl_auth_enable=yes\n"
           "  -o smtpd_reject_unlisted_recipient=no\n"
           "  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject\n"
           "  -o smtpd_client_restrictions=permit_sasl_authenticated,permit_mynetworks,reject\n"
           "  -o milter_macro_daemon_name=ORIGINATING\n";
}

// The port is inserted unchecked and must be the one given to rspamdResolverText, or Rspamd asks
// where nothing listens. Unbound stays in the foreground, as a service manager expects, and
// listens on loopback only.
std::string unboundDropInText(int port) {
    return fmt::format(
        "# tamrel Sitedesk — Unbound local resolver for rspamd\n"
        "server:\n"
        "  interface: 127.0.0.1\n"
        "  port: {}\n"
        "  do-daemonize: no\n"
        "  access-control: 127.0.0.1/8 allow\n"
        "  hide-identity: yes\n"
        "  hide-version: yes\n"
        "  # harden against cache poisoning\n"
        "  harden-glue: yes\n"
        "  harden-dnssec-stripped: yes\n"
        "  use-caps-for-id: yes\n"
        "  # prefetch popular records\n"
        "  prefetch: yes\n"
        "  # log only errors\n"
        "  verbosity: 0\n",
        port);
}

std::string rspamdResolverText(int port) {
    return fmt::format(
        "# tamrel — use local unbound resolver to avoid DNSBL rate limits\n"
        "dns {{\n"
        "  nameserver = [\"127.0.0.1:{}\"];\n"
        "}}\n",
        port);
}

// Has the same directives as unboundDropInText(5353) but not its comment lines, so the two texts
// are not equal byte for byte.
std::string_view unboundDropInText5353() {
    return "server:\n"
           "  interface: 127.0.0.1\n"
           "  port: 5353\n"
           "  do-daemonize: no\n"
           "  access-control: 127.0.0.1/8 allow\n"
           "  hide-identity: yes\n"
           "  hide-version: yes\n"
           "  harden-glue: yes\n"
           "  harden-dnssec-stripped: yes\n"
           "  use-caps-for-id: yes\n"
           "  prefetch: yes\n"
           "  verbosity: 0\n";
}

// Goes with unboundDropInText5353, whose port it names. It lacks the heading that
// rspamdResolverText(5353) writes.
std::string_view rspamdResolverText5353() {
    return "dns {\n"
           "  nameserver = [\"127.0.0.1:5353\"];\n"
           "}\n";
}

// Turns off the local DNS listener of systemd-resolved, which otherwise holds port 53 on a
// loopback address.
std::string_view resolvedNoStubText() {
    return "[Resolve]\nDNSStubListener=no\n";
}

}  // namespace tamrel::mailsvc
