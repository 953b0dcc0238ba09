/*
 * Checks how the versions of nginx, MariaDB, Postfix, Dovecot and PowerDNS are taken from what
 * their programs print. The parsers are given text directly, while the probes run a command that a
 * RecordingRunner answers in place of the real program. Text in which a parser finds no version
 * comes back whole, so that something can still be shown, whereas empty output or a failed run
 * gives an empty string.
 */
#include "core/dovecot/dovecot_version.hpp"
#include "core/mariadb/mariadb_version.hpp"
#include "core/nginx/nginx_version.hpp"
#include "core/postfix/postfix_version.hpp"
#include "core/powerdns/powerdns_version.hpp"

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel {
namespace {

using Parser = std::string (*)(std::string_view);

// Outputs as the programs print them on Debian hosts.
TEST(ServiceVersions, ReadTheVersionFromEachProgramsOutput) {
    struct Case {
        Parser parse;
        std::string_view output;
        std::string_view want;
    };
    for (Case c : {
             Case{nginx::versionFromOutput, "nginx version: nginx/1.22.1\n", "1.22.1"},
             Case{nginx::versionFromOutput, "nginx version: openresty/1.21.4.1",
                  "nginx version: openresty/1.21.4.1"},
             Case{nginx::versionFromOutput, "", ""},
             Case{host::mariaDBVersionFromOutput,
                  "mysql  Ver 15.1 Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64) using  "
                  "EditLine wrapper",
                  "10.11.6-MariaDB"},
             Case{host::mariaDBVersionFromOutput,
                  "mysql from 11.4.2-MariaDB, client 15.2 for debian-linux-gnu (x86_64) using  "
                  "EditLine wrapper",
                  "11.4.2-MariaDB"},
             Case{host::mariaDBVersionFromOutput,
                  "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)",
                  "mysql  Ver 8.0.36 for Linux on x86_64 (MySQL Community Server - GPL)"},
             Case{host::mariaDBVersionFromOutput, "", ""},
             Case{postfix::versionFromOutput, "mail_version = 3.7.11\n", "3.7.11"},
             Case{postfix::versionFromOutput, "3.7.11", "3.7.11"},
             Case{postfix::versionFromOutput, "", ""},
             Case{dovecot::versionFromOutput, "2.3.19.1 (9b53102964)\n", "2.3.19.1"},
             Case{dovecot::versionFromOutput, "", ""},
             Case{host::powerDNSVersionFromOutput,
                  "Mar 04 10:12:01 PowerDNS Authoritative Server 4.7.3 (C) 2001-2022 "
                  "PowerDNS.COM BV\nMar 04 10:12:01 Using 64-bits mode. Built using gcc 12.2.0.\n",
                  "4.7.3"},
             Case{host::powerDNSVersionFromOutput, "4.7.3\n", "4.7.3"},
             Case{host::powerDNSVersionFromOutput, "unknown build", "unknown build"},
             Case{host::powerDNSVersionFromOutput, "", ""},
         }) {
        EXPECT_EQ(c.parse(c.output), c.want) << c.output;
    }
}

// A query that fails is not read, whatever it printed; PowerDNS falls back to pdnsutil when the
// server prints no banner.
TEST(ServiceVersions, OnlyASuccessfulQueryIsRead) {
    using Probe = std::string (*)();
    struct Case {
        Probe probe;
        // The command whose output is read, which is also the last one the probe may run.
        std::vector<std::string> argv;
        std::string output;
        std::string want;
    };
    for (const Case& c : {
             Case{host::parseMariaDBVersion,
                  {"mysql", "--version"},
                  "mysql from 11.4.2-MariaDB",
                  "11.4.2-MariaDB"},
             Case{postfix::versionText,
                  {"postconf", "mail_version"},
                  "mail_version = 3.7.11",
                  "3.7.11"},
             Case{dovecot::versionText,
                  {"dovecot", "--version"},
                  "2.3.19.1 (9b53102964)",
                  "2.3.19.1"},
             Case{host::parsePowerDNSVersion, {"pdnsutil", "version"}, "4.7.3", "4.7.3"},
         }) {
        exec::RecordingRunner recorder;
        // Exit code 1 without a banner sends the PowerDNS probe on to pdnsutil. The other rows are
        // not affected by this answer.
        recorder.answer({"pdns_server"}, exec::RunResult{.exitCode = 1});
        recorder.answer(c.argv, exec::RunResult{.exitCode = 0, .out = c.output + "\n"});
        EXPECT_EQ(c.probe(), c.want);
        // For PowerDNS this shows that the fallback ran, and for the others that the exact
        // arguments were used.
        EXPECT_EQ(recorder.calls().back(), c.argv);

        // Takes the place of the earlier answer for the same command. The output still holds a
        // good version, so an empty result can only come from the exit code.
        recorder.answer(c.argv, exec::RunResult{.exitCode = 1, .out = c.output});
        EXPECT_EQ(c.probe(), "") << c.argv[0];
        // Here the program could not be started at all, so there is neither an exit code nor
        // output.
        recorder.answer(c.argv, std::unexpected(Error("start: not found")));
        EXPECT_EQ(c.probe(), "") << c.argv[0];
    }
}

}  // namespace
}  // namespace tamrel
