/*
 * Pins what the shared RE2 patterns accept, reject and capture, so that a changed expression shows
 * up as a named failing row. Tables pair an accessor function with a text and the expected
 * outcome; one helper walks the match tables, and a separate loop compares first capture groups.
 * Before the tables, two tests fix the ground they stand on: how RE2 treats anchors and character
 * classes, and that a pattern which does not compile ends the process. Many rows come in pairs
 * around a limit, one at the longest accepted length and one a character beyond it.
 */
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::patterns {
namespace {

using Accessor = const RE2& (*)();

// Builds the long texts for the length limits. The fixed prefix counts too: "a" + rep('b', 31) is
// 32 characters long, and rep('b', 32) behind the same "a" makes 33.
std::string rep(char c, size_t n) {
    return std::string(n, c);
}

// One row of a match table. The order of the first two fields matters, because P() fills them by
// position.
struct MatchCase {
    const char* name;
    // Holds the function and not the RE2 itself, so building a table calls no accessor; the
    // pattern is fetched when its row is checked.
    Accessor pattern;
    // An owning string, since many rows join literals with rep() or hex64. A pointer or view into
    // such a temporary would dangle once the row is built.
    std::string text;
    bool match;
};

// Expands to two initialisers, the accessor's name as text and its address: P(fqdnPattern) becomes
// "fqdnPattern", &fqdnPattern. The name in a failure message therefore cannot drift from the
// function under test. The argument has to be a plain function name, as it is both turned into a
// string and given to the address operator.
#define P(accessor) #accessor, &accessor

// Runs a whole table in one test. The rows do not depend on each other, so their order is free and
// serves the reader alone.
void expectCases(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure. The row has no
        // line number of its own in the report, so the message must identify it; a wrong result
        // for "8" would read: phpVersionPattern on "8" should not match.
        EXPECT_EQ(matches(c.pattern(), c.text), c.match)
            << c.name << " on \"" << c.text << "\" should " << (c.match ? "" : "not ") << "match";
    }
}

// A well-formed lower-case hex string of 64 digits, 32 times 'a' and then 32 times '0'. The rows
// derive near misses from it: substr(1) leaves 63 digits, and adding "a" makes 65.
const std::string hex64 = rep('a', 32) + rep('0', 32);

// The tables rely on these rules, which differ from those of other regex engines. If one of them
// changed, many patterns would accept other texts without any edit to the patterns themselves.
TEST(Patterns, RE2MatchesOnlyAtTheVeryEndAndClassesAreAscii) {
    RE2 anchored("^a$");
    EXPECT_TRUE(matches(anchored, "a"));
    // In Perl-like engines "$" also matches before a final newline. RE2 without (?m) does not do
    // that, which is why a plain "$" is enough for the rows that reject "abc\n" or "8.3\n".
    EXPECT_FALSE(matches(anchored, "a\n"));
    // Without (?m), "^" stands for the start of the text and not of a line, so the "a" on the
    // second line does not count.
    EXPECT_FALSE(matches(anchored, "xa\na"));
    // With (?m) both anchors work per line. The match also shows that matches() searches within
    // the text: the lines "x" and "y" around the hit do no harm, so a pattern that must cover the
    // whole text needs its own anchors.
    RE2 multiline("(?m)^a$");
    EXPECT_TRUE(matches(multiline, "x\na\ny"));

    // The three classes cover ASCII characters alone. A digit or letter from another script
    // therefore fails a pattern built from \d or \w, and code that goes on to treat the text as
    // ASCII can rely on that.
    RE2 digit("^\\d$"), word("^\\w$"), space("^\\s$");
    EXPECT_TRUE(matches(digit, "7"));
    EXPECT_FALSE(matches(digit, "\u0663"));  // Arabic-Indic three
    EXPECT_FALSE(matches(digit, "\uFF17"));  // full-width seven
    EXPECT_TRUE(matches(word, "_"));
    // The e with an acute accent is a letter in Unicode, but not a \w character here.
    EXPECT_FALSE(matches(word, "\u00E9"));
    // These five characters are the whole of RE2's \s. The message prints the character code,
    // because the characters themselves would be invisible in the output.
    for (std::string ws : {" ", "\t", "\n", "\f", "\r"})
        EXPECT_TRUE(matches(space, ws)) << int(ws[0]);
    // Perl's newer \s includes the vertical tab, RE2's does not. Patterns feel this in both
    // directions: "Port\v22" is no directive with a value, while a captured value may contain a
    // vertical tab.
    EXPECT_FALSE(matches(space, "\v"));
    // The no-break space is not in \s either, so it does not separate words.
    EXPECT_FALSE(matches(space, "\u00A0"));
}

// The expression leaves both its group and its character class open. RE2 itself would merely
// record the error, and later matches would fail quietly; FixedPattern has to turn that into an
// abort at construction.
TEST(Patterns, AFixedPatternThatDoesNotCompileStopsTheProcess) {
    // EXPECT_EXIT runs the statement in a child process, so the abort ends the child and the test
    // program goes on. A normal exit, or death by another signal, fails the test.
    EXPECT_EXIT(FixedPattern("([a-z"), testing::KilledBySignal(SIGABRT), "");
}

// Names, versions and hosts with similar but unequal rules, so one pattern cannot stand in for
// another. A customer name may contain a dash, a CMS name may not, though both start with a
// lower-case letter and end at 32 characters. A database name may have 64 characters, a database
// user 32. The domain pattern refuses a final dot, while the hostname pattern takes
// "mail.example.com.".
TEST(Patterns, SharedPatterns) {
    // Look at the first character of the SSH rows: "-oProxyCommand=x" must fail for user and host
    // alike, since ssh reads an argument with a leading dash as an option. A leading dot is fine
    // for the user. The host limit is 253 characters ("h" plus 252), the hostname limit 254 ("m"
    // plus 253). An IPv6 address is accepted bare, without square brackets. In a domain, 63 is the
    // limit of a single label, so 63 times 'a' passes before ".com" and 64 times does not.
    expectCases({
        {P(customerUsernamePattern), "a", true},
        {P(customerUsernamePattern), "web_user-1", true},
        {P(customerUsernamePattern), "a" + rep('b', 31), true},
        {P(customerUsernamePattern), "a" + rep('b', 32), false},
        {P(customerUsernamePattern), "1abc", false},
        {P(customerUsernamePattern), "_abc", false},
        {P(customerUsernamePattern), "-abc", false},
        {P(customerUsernamePattern), "Abc", false},
        {P(customerUsernamePattern), "abC", false},
        {P(customerUsernamePattern), "abc\n", false},
        {P(customerUsernamePattern), "ab/c", false},
        {P(customerUsernamePattern), "", false},

        {P(domainNamePattern), "localhost", true},
        {P(domainNamePattern), "example.com", true},
        {P(domainNamePattern), "a-b.shop.example.co.uk", true},
        {P(domainNamePattern), "xn--bcher-kva.example", true},
        {P(domainNamePattern), rep('a', 63) + ".com", true},
        {P(domainNamePattern), rep('a', 64) + ".com", false},
        {P(domainNamePattern), "-abc.com", false},
        {P(domainNamePattern), "abc-.com", false},
        {P(domainNamePattern), "www.abc-", false},
        {P(domainNamePattern), "my_site.com", false},
        {P(domainNamePattern), "example.com.", false},
        {P(domainNamePattern), "example..com", false},
        {P(domainNamePattern), ".example.com", false},
        {P(domainNamePattern), "example.com\n", false},
        {P(domainNamePattern), "example.com/x", false},
        {P(domainNamePattern), "", false},

        {P(phpVersionPattern), "8.3", true},
        {P(phpVersionPattern), "10.0", true},
        {P(phpVersionPattern), "8", false},
        {P(phpVersionPattern), "8.3.1", false},
        {P(phpVersionPattern), "v8.3", false},
        {P(phpVersionPattern), "8.x", false},
        {P(phpVersionPattern), "8.3\n", false},

        {P(dbNamePattern), "wp_db1", true},
        {P(dbNamePattern), rep('d', 64), true},
        {P(dbNamePattern), rep('d', 65), false},
        {P(dbNamePattern), "", false},
        {P(dbNamePattern), "db-name", false},
        {P(dbNamePattern), "db`; DROP", false},

        {P(dbUserPattern), "User_1", true},
        {P(dbUserPattern), rep('u', 32), true},
        {P(dbUserPattern), rep('u', 33), false},
        {P(dbUserPattern), "user@host", false},

        {P(sshUserPattern), "deploy", true},
        {P(sshUserPattern), ".backup-user", true},
        {P(sshUserPattern), "u" + rep('x', 63), true},
        {P(sshUserPattern), "u" + rep('x', 64), false},
        {P(sshUserPattern), "-oProxyCommand=x", false},
        {P(sshUserPattern), "user name", false},
        {P(sshUserPattern), "user@host", false},

        {P(sshHostPattern), "192.0.2.10", true},
        {P(sshHostPattern), "2001:db8::1", true},
        {P(sshHostPattern), "backup.example.com", true},
        {P(sshHostPattern), "h" + rep('x', 252), true},
        {P(sshHostPattern), "h" + rep('x', 253), false},
        {P(sshHostPattern), "-oProxyCommand=x", false},
        {P(sshHostPattern), "[2001:db8::1]", false},

        {P(hostnamePattern), "mail.example.com", true},
        {P(hostnamePattern), "mail.example.com.", true},
        {P(hostnamePattern), "m" + rep('x', 253), true},
        {P(hostnamePattern), "m" + rep('x', 254), false},
        {P(hostnamePattern), "-mail", false},
        {P(hostnamePattern), ".mail", false},
        {P(hostnamePattern), "mail_1", false},

        {P(cmsUsernamePattern), "a", true},
        {P(cmsUsernamePattern), "wp_user1", true},
        {P(cmsUsernamePattern), "a" + rep('b', 31), true},
        {P(cmsUsernamePattern), "a" + rep('b', 32), false},
        {P(cmsUsernamePattern), "wp-user", false},
        {P(cmsUsernamePattern), "1user", false},
    });
}

// Two kinds of pattern meet here. Those for single values must fit the whole text, so a stray
// newline or blank makes them fail. Those for configuration text look for a directive on some
// line, skip lines that are commented out, and must not be caught by longer names:
// "my_access_log", "server_names_hash_bucket_size" and "ssl_certificate_by_lua_block" are the near
// misses. The server name also needs its closing ";", and is found in upper case too.
TEST(Patterns, RuntimeAndSitePatterns) {
    expectCases({
        {P(sshDirectivePattern), "PermitRootLogin no", true},
        {P(sshDirectivePattern), "# comment\n\tPort 2222\n", true},
        {P(sshDirectivePattern), "# PermitRootLogin yes", false},
        {P(sshDirectivePattern), "Port\n", false},
        {P(sshDirectivePattern), "P\u00F6rt 22", false},
        {P(sshDirectivePattern), "Port\v22", false},

        {P(vhostLogPathPattern), "server {\n    access_log /var/log/a.log;\n}", true},
        {P(vhostLogPathPattern), "error_log /var/log/e.log warn;", true},
        {P(vhostLogPathPattern), "    # access_log off;", false},
        {P(vhostLogPathPattern), "    my_access_log /x;", false},

        {P(appUsernamePattern), "a", false},
        {P(appUsernamePattern), "ab", true},
        {P(appUsernamePattern), "a" + rep('-', 31), true},
        {P(appUsernamePattern), "a" + rep('b', 32), false},
        {P(appUsernamePattern), "Ab", false},

        {P(containerImagePattern), "nginx", true},
        {P(containerImagePattern), "nginx:1.25-alpine", true},
        {P(containerImagePattern), "ghcr.io/team/app:Latest", true},
        {P(containerImagePattern), "docker.io/library/nginx:latest@sha256:" + hex64, true},
        {P(containerImagePattern), "nginx@sha256:" + hex64, true},
        {P(containerImagePattern), "Nginx:latest", false},
        {P(containerImagePattern), "library/NGINX", false},
        {P(containerImagePattern), "nginx@sha256:" + hex64.substr(1), false},
        {P(containerImagePattern), "nginx@sha256:" + rep('A', 64), false},
        {P(containerImagePattern), "-nginx", false},
        {P(containerImagePattern), "nginx:", false},
        {P(containerImagePattern), "nginx latest", false},
        {P(containerImagePattern), "nginx\n", false},

        {P(containerEnvPattern), "FOO=bar", true},
        {P(containerEnvPattern), "FOO=", true},
        {P(containerEnvPattern), "_X=a b=c", true},
        {P(containerEnvPattern), "1FOO=x", false},
        {P(containerEnvPattern), "FOO", false},
        {P(containerEnvPattern), "FOO-BAR=x", false},
        {P(containerEnvPattern), "FOO=a\nBAR=b", false},
        {P(containerEnvPattern), "FOO=bar\n", false},

        {P(containerPathPattern), "/data", true},
        {P(containerPathPattern), "/var/lib/app-1/.cache", true},
        {P(containerPathPattern), "data", false},
        {P(containerPathPattern), "/", false},
        {P(containerPathPattern), "//data", false},
        {P(containerPathPattern), "/-data", false},
        {P(containerPathPattern), "/data dir", false},
        {P(containerPathPattern), "/data:/etc", false},

        {P(cronEmailPattern), "ops+cron@example.com", true},
        {P(cronEmailPattern), "a@b.co", true},
        {P(cronEmailPattern), "a@b.c", false},
        {P(cronEmailPattern), "a@localhost", false},
        {P(cronEmailPattern), "@example.com", false},
        {P(cronEmailPattern), "a b@example.com", false},
        {P(cronEmailPattern), "a@example.com\nBcc: x@y.z", false},

        {P(cronFieldPattern), "*", true},
        {P(cronFieldPattern), "*/5", true},
        {P(cronFieldPattern), "1,2,30", true},
        {P(cronFieldPattern), "1-5", true},
        {P(cronFieldPattern), "0-23/2", true},
        {P(cronFieldPattern), "7", true},
        {P(cronFieldPattern), "*/", false},
        {P(cronFieldPattern), "1,,2", false},
        {P(cronFieldPattern), "1-", false},
        {P(cronFieldPattern), "5/2", false},
        {P(cronFieldPattern), "*/5,10", false},
        {P(cronFieldPattern), "MON", false},
        {P(cronFieldPattern), "* ", false},
        {P(cronFieldPattern), "*\n", false},
        {P(cronFieldPattern), "1\nrm", false},

        {P(phpSizePattern), "256M", true},
        {P(phpSizePattern), "1G", true},
        {P(phpSizePattern), "512K", true},
        {P(phpSizePattern), "1048576", true},
        {P(phpSizePattern), "256m", false},
        {P(phpSizePattern), "M", false},
        {P(phpSizePattern), "1.5G", false},
        {P(phpSizePattern), "256MB", false},
        {P(phpSizePattern), "-1", false},

        {P(phpErrorReportingPattern), "E_ALL & ~E_DEPRECATED & ~E_STRICT", true},
        {P(phpErrorReportingPattern), "(E_ALL | E_NOTICE)", true},
        {P(phpErrorReportingPattern), "32767", true},
        {P(phpErrorReportingPattern), "", true},
        {P(phpErrorReportingPattern), "e_all", false},
        {P(phpErrorReportingPattern), "E_ALL;", false},
        {P(phpErrorReportingPattern), "E_ALL\n", false},
        {P(phpErrorReportingPattern), "E_ALL\"", false},

        {P(phpDisableFunctionsPattern), "exec,system,passthru", true},
        {P(phpDisableFunctionsPattern), "", true},
        {P(phpDisableFunctionsPattern), "exec, system", false},
        {P(phpDisableFunctionsPattern), "exec\n", false},

        {P(nodeMajorPattern), "8", true},
        {P(nodeMajorPattern), "20", true},
        {P(nodeMajorPattern), "100", false},
        {P(nodeMajorPattern), "v20", false},
        {P(nodeMajorPattern), "", false},

        {P(pythonVersionPattern), "3.9", true},
        {P(pythonVersionPattern), "3.12", true},
        {P(pythonVersionPattern), "3.123", false},
        {P(pythonVersionPattern), "2.7", false},
        {P(pythonVersionPattern), "3", false},
        {P(pythonVersionPattern), "3.11\n", false},

        {P(envVarNamePattern), "DATABASE_URL", true},
        {P(envVarNamePattern), "_x1", true},
        {P(envVarNamePattern), "1X", false},
        {P(envVarNamePattern), "MY-VAR", false},
        {P(envVarNamePattern), "X=1", false},
        {P(envVarNamePattern), "", false},

        {P(serverNamePattern), "server {\n    server_name example.com www.example.com;\n", true},
        {P(serverNamePattern), "  SERVER_NAME a.example;", true},
        {P(serverNamePattern), "    # server_name x;", false},
        {P(serverNamePattern), "    server_name x", false},
        {P(serverNamePattern), "server_names_hash_bucket_size 64;", false},

        {P(staleVhostSuffixPattern), "example.com.conf.stale-1700000000", true},
        {P(staleVhostSuffixPattern), "example.com.conf.stale-", false},
        {P(staleVhostSuffixPattern), "example.com.conf.stale-17x", false},
        {P(staleVhostSuffixPattern), "example.com.conf.stale-17\n", false},
        {P(staleVhostSuffixPattern), "example.com.conf.suspended-backup", false},

        {P(sslCertDirectivePattern), "    ssl_certificate /etc/ssl/a.pem;", true},
        {P(sslCertDirectivePattern), "x\n\tSSL_Certificate_Key /etc/ssl/a.key;", true},
        {P(sslCertDirectivePattern), "    ssl_certificate_by_lua_block x;", false},
        {P(sslCertDirectivePattern), "    ssl_trusted_certificate /x.pem;", false},
        {P(sslCertDirectivePattern), "    #ssl_certificate /x.pem;", false},
    });
}

// Here the length limits are the main concern, and they count the prefix: a token has 20 to 120
// characters, the longest being 119 times 't' plus "_", and "sub" may be followed by one to ten
// digits. For numbers the patterns check the count of digits and not the value: a subscription ID
// of ten nines passes although 9999999999 does not fit into 32 bits, so callers that convert the
// text still have to handle overflow.
TEST(Patterns, SiteToolsDatabaseAndDNSPatterns) {
    // The TSIG secret is checked for its characters and its length of 8 to 256, not for being
    // valid base64: "abc+/=12" passes with "=" in the middle, and "abc+/=1" fails for being 7
    // long. The log line patterns depend on context: a 5xx status counts after the closing quote
    // of the request, so "5000" and a line without quotes fail. Among the probe paths, a known
    // name must end where expected: "/.env?x=1" matches and "/.environment" does not;
    // "/phpinfo.php" may carry a query, "/info.php" may not. A colon in an htpasswd name fails
    // because that file uses it as separator.
    expectCases({
        {P(htpasswdUserPattern), "john.doe@example", true},
        {P(htpasswdUserPattern), rep('u', 64), true},
        {P(htpasswdUserPattern), rep('u', 65), false},
        {P(htpasswdUserPattern), "john:doe", false},
        {P(htpasswdUserPattern), "john doe", false},

        {P(http5xxLinePattern), "1.2.3.4 - - [x] \"GET / HTTP/1.1\" 502 0 \"-\"", true},
        {P(http5xxLinePattern), "\"GET /\"\t599\t", true},
        {P(http5xxLinePattern), "\"GET / HTTP/1.1\" 404 0", false},
        {P(http5xxLinePattern), "\"GET / HTTP/1.1\" 5000 0", false},
        {P(http5xxLinePattern), "GET / 502 0", false},

        {P(phpFatalLinePattern), "[x] PHP Fatal error:  Uncaught Error", true},
        {P(phpFatalLinePattern), "PHP Parse error: syntax error", true},
        {P(phpFatalLinePattern), "PHP Warning:  Undefined variable", false},
        {P(phpFatalLinePattern), "php fatal error", false},

        {P(statsUsernamePattern), "_stats", true},
        {P(statsUsernamePattern), "a", true},
        {P(statsUsernamePattern), "a-b", true},
        {P(statsUsernamePattern), "a" + rep('b', 31), true},
        {P(statsUsernamePattern), "a" + rep('b', 32), false},
        {P(statsUsernamePattern), "1a", false},
        {P(statsUsernamePattern), "-a", false},

        {P(scanProbePathPattern), "/.env", true},
        {P(scanProbePathPattern), "/app/.ENV.bak", true},
        {P(scanProbePathPattern), "/.env?x=1", true},
        {P(scanProbePathPattern), "/.git/config", true},
        {P(scanProbePathPattern), "/wp-config.php", true},
        {P(scanProbePathPattern), "/wp-config.php~", true},
        {P(scanProbePathPattern), "/wp-config.php.bak", true},
        {P(scanProbePathPattern), "/phpinfo.php?x", true},
        {P(scanProbePathPattern), "/info.php", true},
        {P(scanProbePathPattern), "/credentials.json", true},
        {P(scanProbePathPattern), "/service-account.json", true},
        {P(scanProbePathPattern), "/?x=${jndi:ldap://a}", true},
        {P(scanProbePathPattern), "/?id=1 UNION\tSELECT 1", true},
        {P(scanProbePathPattern), "/?q=SLEEP(5", true},
        {P(scanProbePathPattern), "/.environment", false},
        {P(scanProbePathPattern), "/wp-config.phps", false},
        {P(scanProbePathPattern), "/info.php?x", false},
        {P(scanProbePathPattern), "/?q=sleep(x)", false},
        {P(scanProbePathPattern), "/index.php", false},
        {P(scanProbePathPattern), "/.gitignore", false},

        {P(subdomainLabelPattern), "www", true},
        {P(subdomainLabelPattern), "a", true},
        {P(subdomainLabelPattern), rep('a', 63), true},
        {P(subdomainLabelPattern), rep('a', 64), false},
        {P(subdomainLabelPattern), "-a", false},
        {P(subdomainLabelPattern), "a-", false},
        {P(subdomainLabelPattern), "a.b", false},
        {P(subdomainLabelPattern), "a_b", false},

        {P(nginxDirectivePattern), "worker_processes auto;", true},
        {P(nginxDirectivePattern), "events {\n  worker_connections 768;\n}", true},
        {P(nginxDirectivePattern), "events {", false},
        {P(nginxDirectivePattern), "# worker_processes 4;", false},

        {P(pmaTempUserPattern), "pma_0123456789abcdef", true},
        {P(pmaTempUserPattern), "pma_0123456789abcde", false},
        {P(pmaTempUserPattern), "pma_0123456789ABCDEF", false},
        {P(pmaTempUserPattern), "xpma_0123456789abcdef", false},

        {P(ftpUsernamePattern), "ftp_user1", true},
        {P(ftpUsernamePattern), rep('f', 64), true},
        {P(ftpUsernamePattern), rep('f', 65), false},
        {P(ftpUsernamePattern), "ftp-user", false},

        {P(masterFTPUserPattern), "sub1", true},
        {P(masterFTPUserPattern), "sub" + rep('9', 10), true},
        {P(masterFTPUserPattern), "sub" + rep('9', 11), false},
        {P(masterFTPUserPattern), "sub", false},
        {P(masterFTPUserPattern), "Sub1", false},

        {P(subscriptionIDPattern), "0", true},
        {P(subscriptionIDPattern), rep('9', 10), true},
        {P(subscriptionIDPattern), rep('9', 11), false},
        {P(subscriptionIDPattern), "-1", false},
        {P(subscriptionIDPattern), "", false},

        {P(masterFTPDomainPattern), "example.com", true},
        {P(masterFTPDomainPattern), "e" + rep('x', 253), true},
        {P(masterFTPDomainPattern), "e" + rep('x', 254), false},
        {P(masterFTPDomainPattern), "-example.com", false},
        {P(masterFTPDomainPattern), "ex_ample.com", false},

        {P(dnsAPITokenPattern), rep('T', 20), true},
        {P(dnsAPITokenPattern), rep('t', 119) + "_", true},
        {P(dnsAPITokenPattern), rep('T', 19), false},
        {P(dnsAPITokenPattern), rep('T', 121), false},
        {P(dnsAPITokenPattern), rep('T', 20) + ".", false},

        {P(rfc2136ServerPattern), "ns1.example.com", true},
        {P(rfc2136ServerPattern), "2001:db8::53", true},
        {P(rfc2136ServerPattern), rep('n', 253), true},
        {P(rfc2136ServerPattern), rep('n', 254), false},
        {P(rfc2136ServerPattern), "ns1/x", false},
        {P(rfc2136ServerPattern), "ns1\n", false},

        {P(rfc2136PortPattern), "53", true},
        {P(rfc2136PortPattern), "65535", true},
        {P(rfc2136PortPattern), "123456", false},
        {P(rfc2136PortPattern), "", false},

        {P(tsigKeyNamePattern), "tsig-key.example.", true},
        {P(tsigKeyNamePattern), rep('k', 253), true},
        {P(tsigKeyNamePattern), rep('k', 254), false},
        {P(tsigKeyNamePattern), "key name", false},

        {P(tsigSecretPattern), "abc+/=12", true},
        {P(tsigSecretPattern), "c2VjcmV0c2VjcmV0", true},
        {P(tsigSecretPattern), rep('A', 256), true},
        {P(tsigSecretPattern), "abc+/=1", false},
        {P(tsigSecretPattern), rep('A', 257), false},
        {P(tsigSecretPattern), "secret!!", false},
        {P(tsigSecretPattern), "c2VjcmV0\n", false},
    });
}

TEST(Patterns, MailBackupHostAndApplicationPatterns) {
    // A snapshot ID is either the word "latest" or lower-case hex of 8 to 64 digits; "latest2"
    // shows that the anchors hold for both alternatives. An rsync path must not contain a colon,
    // as rsync would take "host:/path" for a remote place. Path segments refuse "..", which would
    // lead out of the directory they are joined to. A slug must not begin with a dash, or
    // "--skip-plugins" would reach a command line as an option. Versions differ in their parts:
    // packages take three or four numbers, PrestaShop exactly three. The quota rule knows
    // megabytes alone, so "5G" is no match.
    expectCases({
        {P(autodiscoverEmailPattern), "<EMailAddress> user@example.com </EMailAddress>", true},
        {P(autodiscoverEmailPattern), "<emailaddress>a@b.c</emailaddress>", true},
        {P(autodiscoverEmailPattern), "<EMailAddress></EMailAddress>", false},
        {P(autodiscoverEmailPattern), "<EMailAddress>a b</EMailAddress>", false},

        {P(dkimSelectorPattern), "default", true},
        {P(dkimSelectorPattern), "2024-01_a", true},
        {P(dkimSelectorPattern), rep('s', 63), true},
        {P(dkimSelectorPattern), rep('s', 64), false},
        {P(dkimSelectorPattern), "a.b", false},
        {P(dkimSelectorPattern), "", false},

        {P(emailAddressPattern), "john.doe+tag@example.com", true},
        {P(emailAddressPattern), "user@localhost", true},
        {P(emailAddressPattern), rep('l', 64) + "@example.com", true},
        {P(emailAddressPattern), rep('l', 65) + "@example.com", false},
        {P(emailAddressPattern), "a@" + rep('d', 253), true},
        {P(emailAddressPattern), "a@" + rep('d', 254), false},
        {P(emailAddressPattern), "a@b@c", false},
        {P(emailAddressPattern), "user@exa mple.com", false},
        {P(emailAddressPattern), "user@example.com\n", false},

        {P(emailCharsPattern), "a@b@c", true},
        {P(emailCharsPattern), rep('e', 320), true},
        {P(emailCharsPattern), rep('e', 321), false},
        {P(emailCharsPattern), "a b@c", false},
        {P(emailCharsPattern), "", false},

        {P(saslUsernamePattern), "client=x, sasl_method=LOGIN, sasl_username=u@example.com", true},
        {P(saslUsernamePattern), "sasl_username=", false},

        {P(userdbQuotaRulePattern), "u:{PLAIN}x::::userdb_quota_rule=*:storage=500M", true},
        {P(userdbQuotaRulePattern), "userdb_quota_rule=*:storage=5G", false},
        {P(userdbQuotaRulePattern), "userdb_quota_rule=*:storage=M", false},

        {P(sharedFolderNamePattern), "Team Docs_1-A", true},
        {P(sharedFolderNamePattern), rep('f', 64), true},
        {P(sharedFolderNamePattern), rep('f', 65), false},
        {P(sharedFolderNamePattern), "a/b", false},
        {P(sharedFolderNamePattern), "a.b", false},
        {P(sharedFolderNamePattern), "", false},

        {P(gatewayEmailPattern), "a@example.com", true},
        {P(gatewayEmailPattern), "a@localhost", false},
        {P(gatewayEmailPattern), "a@example.c", false},
        {P(gatewayEmailPattern), rep('l', 65) + "@example.com", false},

        {P(snapshotIDPattern), "latest", true},
        {P(snapshotIDPattern), "a1b2c3d4", true},
        {P(snapshotIDPattern), hex64, true},
        {P(snapshotIDPattern), "a1b2c3d", false},
        {P(snapshotIDPattern), hex64 + "a", false},
        {P(snapshotIDPattern), "A1B2C3D4", false},
        {P(snapshotIDPattern), "latest2", false},
        {P(snapshotIDPattern), "latest\n", false},

        {P(ftpHostPattern), "ftp.example.com", true},
        {P(ftpHostPattern), "a", true},
        {P(ftpHostPattern), "a-b", true},
        {P(ftpHostPattern), "a.", false},
        {P(ftpHostPattern), "-a", false},
        {P(ftpHostPattern), "a_b", false},
        {P(ftpHostPattern), "a:21", false},

        {P(rsyncPathPattern), "/var/www/site/", true},
        {P(rsyncPathPattern), "user@host", true},
        {P(rsyncPathPattern), "host:/path", false},
        {P(rsyncPathPattern), "/a b", false},
        {P(rsyncPathPattern), "$(id)", false},
        {P(rsyncPathPattern), "", false},

        {P(rsyncExcludePattern), "*.log", true},
        {P(rsyncExcludePattern), "cache/?", true},
        {P(rsyncExcludePattern), "[abc]", false},
        {P(rsyncExcludePattern), "a b", false},

        {P(sftpPortPattern), "22", true},
        {P(sftpPortPattern), "65535", true},
        {P(sftpPortPattern), "123456", false},
        {P(sftpPortPattern), "2a", false},

        {P(countryCodePattern), "de", true},
        {P(countryCodePattern), "DE", false},
        {P(countryCodePattern), "deu", false},
        {P(countryCodePattern), "d", false},

        {P(ignoredFailedUnitsPattern), "getty@tty1.service", true},
        {P(ignoredFailedUnitsPattern), "systemd-networkd-wait-online.service", true},
        {P(ignoredFailedUnitsPattern), "unbound-resolvconf.service", true},
        {P(ignoredFailedUnitsPattern), "nginx.service", false},
        {P(ignoredFailedUnitsPattern), "my-systemd-helper.service", false},

        {P(logForwardHostPattern), "logs.example.com:514", true},
        {P(logForwardHostPattern), rep('h', 255), true},
        {P(logForwardHostPattern), rep('h', 256), false},
        {P(logForwardHostPattern), "[::1]", false},

        {P(accessLogStatusPattern), "1.2.3.4 - - [x] \"GET / HTTP/1.1\" 404 153 \"-\"", true},
        {P(accessLogStatusPattern), "\"GET / HTTP/1.1\" 20 153", false},
        {P(accessLogStatusPattern), "GET / HTTP/1.1 404 153", false},

        {P(fqdnPattern), "host.example.com", true},
        {P(fqdnPattern), "a.b", true},
        {P(fqdnPattern), rep('a', 63) + ".example", true},
        {P(fqdnPattern), rep('a', 64) + ".example", false},
        {P(fqdnPattern), "localhost", false},
        {P(fqdnPattern), "host.example.com.", false},
        {P(fqdnPattern), "-host.example", false},

        {P(archivePathPattern), "/var/www/u/backup-1.tar.gz", true},
        {P(archivePathPattern), "a b.zip", false},
        {P(archivePathPattern), "x.zip;rm", false},

        {P(packageVersionPattern), "8.2.12", true},
        {P(packageVersionPattern), "1.2.3.4", true},
        {P(packageVersionPattern), "1.2", false},
        {P(packageVersionPattern), "1.2.3.4.5", false},
        {P(packageVersionPattern), "1.2.3-1", false},

        {P(joomlaPathSegmentPattern), "administrator", true},
        {P(joomlaPathSegmentPattern), "a-b_c", true},
        {P(joomlaPathSegmentPattern), "..", false},
        {P(joomlaPathSegmentPattern), "", false},

        {P(joomlaDBNamePattern), "jos_", true},
        {P(joomlaDBNamePattern), "db-name", false},
        {P(joomlaDBNamePattern), "", false},

        {P(prestashopVersionPattern), "8.1.7", true},
        {P(prestashopVersionPattern), "8.1", false},
        {P(prestashopVersionPattern), "8.1.7.1", false},
        {P(prestashopVersionPattern), "v8.1.7", false},

        {P(wpPathSegmentPattern), "blog", true},
        {P(wpPathSegmentPattern), "my.site", true},
        {P(wpPathSegmentPattern), ".hidden", false},
        {P(wpPathSegmentPattern), "..", false},
        {P(wpPathSegmentPattern), "a/b", false},
        {P(wpPathSegmentPattern), "", false},

        {P(wpSlugPattern), "contact-form-7", true},
        {P(wpSlugPattern), rep('s', 128), true},
        {P(wpSlugPattern), rep('s', 129), false},
        {P(wpSlugPattern), "a.b", false},
        {P(wpSlugPattern), "--skip-plugins", false},
        {P(wpSlugPattern), "-x", false},

        {P(wpAdminLoginPattern), "adm", true},
        {P(wpAdminLoginPattern), "john.doe-1", true},
        {P(wpAdminLoginPattern), rep('a', 60), true},
        {P(wpAdminLoginPattern), "ad", false},
        {P(wpAdminLoginPattern), rep('a', 61), false},
        {P(wpAdminLoginPattern), "john doe", false},
        {P(wpAdminLoginPattern), "john@x", false},

        {P(hideLoginSlugPattern), "abcd", true},
        {P(hideLoginSlugPattern), "my-login", true},
        {P(hideLoginSlugPattern), rep('a', 40), true},
        {P(hideLoginSlugPattern), "abc", false},
        {P(hideLoginSlugPattern), rep('a', 41), false},
        {P(hideLoginSlugPattern), "-abcd", false},
        {P(hideLoginSlugPattern), "abcd-", false},
        {P(hideLoginSlugPattern), "ABCD", false},

        {P(stagingUsernamePattern), "1stage", true},
        {P(stagingUsernamePattern), rep('s', 32), true},
        {P(stagingUsernamePattern), rep('s', 33), false},
        {P(stagingUsernamePattern), "st-age", false},
        {P(stagingUsernamePattern), "Stage", false},
    });
}

// These patterns find exact lines in existing configuration, so even the indentation counts. The
// PHP location is recognised with four blanks in front of it, not with two and not with a tab. The
// certificate line patterns want the directive at the very start of a line, unlike
// sslCertDirectivePattern above, which accepts an indented one. The certificate pattern must not
// hit the key line, nor the other way round, or the two paths would be mixed up.
TEST(Patterns, StartupRepairPatterns) {
    // Mind the two levels of escaping: "\\.php$" in the source is the text \.php$, as nginx
    // configuration spells it, and the backslash is part of what must be found. That is why the
    // rows with ".php$" and "/." fail. A user file directive has to end on its own line, so a ";"
    // on the next line does not complete it. The realm must be quoted, which keeps "auth_basic
    // off;" out. A user name here has 2 to 32 characters and, unlike an application user name, no
    // dash.
    expectCases({
        {P(siteUserRepairPattern), "ab", true},
        {P(siteUserRepairPattern), "a" + rep('b', 31), true},
        {P(siteUserRepairPattern), "a", false},
        {P(siteUserRepairPattern), "a" + rep('b', 32), false},
        {P(siteUserRepairPattern), "a-b", false},

        {P(authBasicRealmPattern), "    auth_basic \"Restricted\";", true},
        {P(authBasicRealmPattern), "    auth_basic off;", false},

        {P(authBasicUserFilePattern), "auth_basic_user_file /etc/nginx/.htpasswd;", true},
        {P(authBasicUserFilePattern), "auth_basic_user_file /x\n;", false},

        {P(mariadbProviderPluginPattern), "plugin_load_add = provider_bzip2", true},
        {P(mariadbProviderPluginPattern), "plugin-load-add=ha_connect", false},

        {P(phpLocationLinePattern), "server {\n    location ~ \\.php$ {\n", true},
        {P(phpLocationLinePattern), "    location ~ \\.php$ {", true},
        {P(phpLocationLinePattern), "  location ~ \\.php$ {", false},
        {P(phpLocationLinePattern), "\tlocation ~ \\.php$ {", false},
        {P(phpLocationLinePattern), "    location ~ .php$ {", false},
        {P(phpLocationLinePattern), "    location ~ \\.phpx {", false},
        {P(phpLocationLinePattern), "    location ~ \\.php$ (", false},

        {P(dotLocationLinePattern), "x\n    location ~ /\\. {\n", true},
        {P(dotLocationLinePattern), "    location ~ /. {", false},
        {P(dotLocationLinePattern), "    location ~ /\\.well-known {", false},

        {P(sslCertificateLinePattern), "ssl_certificate /etc/ssl/a.pem;", true},
        {P(sslCertificateLinePattern), "ssl_certificate\t/etc/ssl/a.pem;", true},
        {P(sslCertificateLinePattern), "    ssl_certificate /etc/ssl/a.pem;", false},
        {P(sslCertificateLinePattern), "ssl_certificate_key /etc/ssl/a.key;", false},
        {P(sslCertificateLinePattern), "ssl_certificate /a b;", false},

        {P(sslCertificateKeyLinePattern), "ssl_certificate_key /etc/ssl/a.key;", true},
        {P(sslCertificateKeyLinePattern), "ssl_certificate /etc/ssl/a.pem;", false},
    });
}

// One row of the capture table. It has no flag for the expected match, since a row without a match
// has nothing to compare. The first fields follow the order of MatchCase, so that P() works here
// as well.
struct CaptureCase {
    const char* name;
    Accessor pattern;
    std::string text;
    // The exact text of the first group, blanks included. An empty string is a legal expectation:
    // a realm of "" is found and captured as empty.
    std::string group1;
};

// A pattern can match the right texts and still hand out the wrong part of them. This table guards
// the numbering and the extent of group 1, so adding a group in front of it, or widening it by a
// blank, fails here even when the match tables still pass.
TEST(Patterns, CaptureGroupsHoldTheValue) {
    // Several rows record where a value ends. The user file runs up to the ";", so the blank
    // before it stays in the result and a caller has to trim it. A SASL name goes on across a
    // vertical tab, which \s does not cover. The provider name loses both its prefix and its
    // suffix, "provider_lz4.so" giving "lz4". With two directives in the text, the first one wins:
    // "user", not "worker_processes".
    const std::vector<CaptureCase> cases = {
        {P(sshDirectivePattern), "# x\n  PermitRootLogin prohibit-password\n", "PermitRootLogin"},
        {P(vhostLogPathPattern), "    access_log /var/log/nginx/a.log combined;",
         "/var/log/nginx/a.log"},
        // The value runs to the next blank, so a bare path keeps its ";".
        {P(vhostLogPathPattern), "error_log /var/log/e.log;", "/var/log/e.log;"},
        {P(serverNamePattern), "    server_name example.com www.example.com;",
         "example.com www.example.com"},
        {P(sslCertDirectivePattern), "  ssl_certificate_key /etc/ssl/k.pem;", "/etc/ssl/k.pem"},
        {P(autodiscoverEmailPattern), "<EMailAddress>\n u@example.com\n</EMailAddress>",
         "u@example.com"},
        {P(saslUsernamePattern), "sasl_method=PLAIN, sasl_username=u@example.com, x",
         "u@example.com"},
        {P(saslUsernamePattern), "sasl_username=a\vb", "a\vb"},
        {P(userdbQuotaRulePattern), "x:userdb_quota_rule=*:storage=2048M", "2048M"},
        {P(authBasicRealmPattern), "auth_basic\t\"Members only\";", "Members only"},
        {P(authBasicRealmPattern), "auth_basic \"\";", ""},
        {P(authBasicUserFilePattern), "auth_basic_user_file  /etc/nginx/.htpasswd-a ;",
         "/etc/nginx/.htpasswd-a "},
        {P(mariadbProviderPluginPattern), "plugin-load-add=provider_lz4.so", "lz4"},
        {P(sslCertificateLinePattern), "ssl_certificate /etc/letsencrypt/live/a/fullchain.pem;",
         "/etc/letsencrypt/live/a/fullchain.pem"},
        {P(sslCertificateKeyLinePattern), "ssl_certificate_key\t/k.pem;", "/k.pem"},
        {P(accessLogStatusPattern), "1.2.3.4 - - [x] \"GET / HTTP/1.1\" 301 0 \"-\"", "301"},
        {P(http5xxLinePattern), "\"POST /x HTTP/2.0\" 503 0", "503"},
        {P(nginxDirectivePattern), "user www-data;\nworker_processes auto;", "user"},
        {P(snapshotIDPattern), "latest", "latest"},
    };
    for (const CaptureCase& c : cases) {
        // Declared inside the loop so that a row whose match fails is compared with an empty
        // string, not with the value left over from the row before.
        std::string group1;
        // PartialMatch fills as many groups as it is given outputs and fails if the pattern has
        // fewer, so a pattern that lost its group is reported here. Further groups are ignored.
        // This check is also what tells a failed match from an empty capture, because group1 is
        // empty in both cases.
        EXPECT_TRUE(RE2::PartialMatch(c.text, c.pattern(), &group1)) << c.name << " on " << c.text;
        EXPECT_EQ(group1, c.group1) << c.name << " on " << c.text;
    }
}

// Reads two groups at once, the name and the value. Callers can compare the value directly: the
// three blanks in front of "64m" and the two before the ";" belong to neither group.
TEST(Patterns, DirectiveValuesLeaveOutTheSurroundingBlanks) {
    // Both calls write to the same two strings. The matches are therefore asserted, as a failed
    // second match would leave the nginx result in place and make the later comparisons
    // misleading.
    std::string name, value;
    ASSERT_TRUE(RE2::PartialMatch("  client_max_body_size   64m  ;", nginxDirectivePattern(), &name,
                                  &value));
    EXPECT_EQ(name, "client_max_body_size");
    EXPECT_EQ(value, "64m");
    // The SSH form has no ";" and ends with the line, so the newline must stay out of the value.
    // The comment line above it is passed over, and the search goes on to the next line.
    ASSERT_TRUE(RE2::PartialMatch("# c\nPasswordAuthentication  no\n", sshDirectivePattern(), &name,
                                  &value));
    EXPECT_EQ(name, "PasswordAuthentication");
    EXPECT_EQ(value, "no");
}

}  // namespace
}  // namespace tamrel::patterns
