// Applying roles under the recording runner: the package, service and critical-service commands
// in order, the set-ups each roles text asks for, and the answer with its keys and message.
#include "roles/role_apply.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::roles {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The set-ups, each noting its name where it runs.
RoleSetUps notingSetUps(std::vector<std::string>& ran) {
    // The lambdas hold a reference to the vector, so it must outlive the returned set-ups. Where a
    // set-up takes an argument, that is noted too, so the tests also see what was passed.
    return RoleSetUps{
        .recordRoles = [&ran](const std::string& roles) { ran.push_back("record " + roles); },
        .web = [&ran] { ran.emplace_back("web"); },
        .mailGateway = [&ran](const std::string& host) { ran.push_back("gateway " + host); },
        .mailStorage = [&ran] { ran.emplace_back("storage"); },
        .powerDNS = [&ran] { ran.emplace_back("powerdns"); },
        .imapsync = [&ran] { ran.emplace_back("imapsync"); },
        .unboundPortConflict = [&ran] { ran.emplace_back("unbound"); },
    };
}

// No process holds the package manager's lock.
void lockFree(exec::RecordingRunner& recorder) {
    // fuser exits with 1 when no process uses the file. Commands without an answer succeed under
    // the recorder, and success here would mean that the lock is held.
    recorder.answer({"fuser"}, exec::RunResult{.exitCode = 1});
}

// A status starting with "ii" means installed; for such a package no install command follows.
Args query(const char* package) {
    return {"dpkg-query", "-W", "-f=${db:Status-Abbrev}", package};
}

// The two dpkg options settle conflicts over changed configuration files without a prompt, keeping
// the installed version where the package has no default action.
Args install(const char* package) {
    return {"apt-get", "install",
            "-y",      "-qq",
            "-o",      "Dpkg::Options::=--force-confold",
            "-o",      "Dpkg::Options::=--force-confdef",
            package};
}

// One run with a different outcome for each stage: a package already there, one that fails to
// install, a unit that does not exist, an enable that fails and a service that is not active.
TEST(ApplyRoles, PackagesServicesSetUpsAndCriticalServicesInOrder) {
    exec::RecordingRunner recorder;
    lockFree(recorder);
    recorder.answer(query("sqlite3"), exec::RunResult{.exitCode = 0, .out = "ii \n"});
    recorder.answer(install("lftp"), exec::RunResult{.exitCode = 100, .out = "E: no lftp\n"});
    // A failing "systemctl cat" means there is no such unit, so nftables gets no further command.
    recorder.answer({"systemctl", "cat", "nftables"}, exec::RunResult{.exitCode = 1});
    // This failure does not stop the run, and it shows up in neither the answer nor the message.
    recorder.answer({"systemctl", "enable", "--now", "fail2ban"}, exec::RunResult{.exitCode = 1});
    recorder.answer({"systemctl", "is-active"}, exec::RunResult{.exitCode = 3});
    std::vector<std::string> ran;

    // fail2ban is in both rows: installed once, enabled once.
    RolesApplied applied =
        applyRoles({.Roles = "dns, backup,nope", .MailHostname = "mx.example"}, notingSetUps(ran));

    // The lock is checked before dpkg and apt run, and each package is queried right before its
    // own install. Services come after all packages. pdns is looked up twice, once to be enabled
    // and once more before the check that it is active.
    const Calls want = {
        {"fuser", "/var/lib/dpkg/lock-frontend"},
        {"dpkg", "--configure", "-a", "--force-confold"},
        {"apt-get", "update", "-qq"},
        query("pdns-server"),
        install("pdns-server"),
        query("pdns-backend-sqlite3"),
        install("pdns-backend-sqlite3"),
        query("sqlite3"),
        query("fail2ban"),
        install("fail2ban"),
        query("python3-systemd"),
        install("python3-systemd"),
        query("restic"),
        install("restic"),
        query("lftp"),
        install("lftp"),
        {"systemctl", "cat", "pdns"},
        {"systemctl", "enable", "--now", "pdns"},
        {"systemctl", "cat", "fail2ban"},
        {"systemctl", "enable", "--now", "fail2ban"},
        {"systemctl", "cat", "nftables"},
        {"systemctl", "cat", "pdns"},
        {"systemctl", "is-active", "--quiet", "pdns"},
    };
    EXPECT_EQ(recorder.calls(), want);
    // The roles text is recorded as given, with its space and the unknown role.
    EXPECT_EQ(ran, (std::vector<std::string>{"record dns, backup,nope", "powerdns", "imapsync",
                                             "unbound"}));
    // sqlite3 was already present and is in neither list. That leaves five of the seven packages
    // as installed and lftp as failed.
    EXPECT_EQ(dumpJson(toJson(applied.answer)),
              R"({"installed":["pdns-server","pdns-backend-sqlite3","fail2ban","python3-systemd",)"
              R"("restic"],)"
              R"("failed":["lftp"],"inactive_services":["pdns"]})");
    EXPECT_EQ(applied.message,
              "5 Pakete installiert, 1 fehlgeschlagen: lftp, 1 Dienst(e) NICHT aktiv: pdns");
}

TEST(ApplyRoles, SetUpsEachRolesTextAsksFor) {
    struct Case {
        const char* roles;
        std::vector<std::string> ran;
    };
    // The set-ups follow a fixed order, not that of the text: "mail_storage,web" still runs web
    // first. The imapsync set-up runs in each case, while unbound appears only together with
    // powerdns. "web,standalone" runs web just once.
    const Case cases[] = {
        {"backup", {"record backup", "imapsync"}},
        {"web,standalone",
         {"record web,standalone", "web", "gateway mx.example", "storage", "powerdns", "imapsync",
          "unbound"}},
        // Each element runs its own set-up, so the gateway is set up twice.
        {"standalone,mail_gateway",
         {"record standalone,mail_gateway", "web", "gateway mx.example", "storage",
          "gateway mx.example", "powerdns", "imapsync", "unbound"}},
        {"mail_storage,web", {"record mail_storage,web", "web", "storage", "imapsync"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roles);
        // A new recorder and a new list for each case, so nothing noted for one roles text leaks
        // into the next.
        exec::RecordingRunner recorder;
        lockFree(recorder);
        std::vector<std::string> ran;
        (void)applyRoles({.Roles = c.roles, .MailHostname = "mx.example"}, notingSetUps(ran));
        EXPECT_EQ(ran, c.ran);
    }
}

TEST(ApplyRoles, OnlyUnknownRolesRunNothingButAreRecorded) {
    // No lock answer is prepared, because no command is expected at all.
    exec::RecordingRunner recorder;
    std::vector<std::string> ran;
    RolesApplied applied = applyRoles({.Roles = "nope,"}, notingSetUps(ran));
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(ran, (std::vector<std::string>{"record nope,", "imapsync"}));
    // Empty lists are written as null, not as [], which whoever reads the answer has to expect.
    EXPECT_EQ(dumpJson(toJson(applied.answer)),
              R"({"installed":null,"failed":null,"inactive_services":null})");
    EXPECT_EQ(applied.message, "0 Pakete installiert");
}

TEST(ApplyRoles, EverythingInstalledStillWaitsAndRunsDpkgAndApt) {
    exec::RecordingRunner recorder;
    lockFree(recorder);
    // The short key matches every dpkg-query call, whatever the package.
    recorder.answer({"dpkg-query"}, exec::RunResult{.exitCode = 0, .out = "ii "});
    std::vector<std::string> ran;
    RolesApplied applied = applyRoles({.Roles = "backup"}, notingSetUps(ran));
    // No install follows the queries, and no systemctl call either, as the backup row brings no
    // service.
    EXPECT_EQ(recorder.calls(), (Calls{{"fuser", "/var/lib/dpkg/lock-frontend"},
                                       {"dpkg", "--configure", "-a", "--force-confold"},
                                       {"apt-get", "update", "-qq"},
                                       query("restic"),
                                       query("lftp")}));
    // Packages that were already there do not count as installed by this run, so the lists stay
    // null.
    EXPECT_EQ(dumpJson(toJson(applied.answer)),
              R"({"installed":null,"failed":null,"inactive_services":null})");
}

}  // namespace
}  // namespace tamrel::roles
