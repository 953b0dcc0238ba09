// IMAP imports through the running agent: a second Dovecot of the test's own stands in for the
// remote provider (STARTTLS and IMAPS with a certificate of a test CA the local side trusts), and
// the local Dovecot takes the messages through doveadm. A doveadm stand-in that records its
// arguments and waits then shows the job table: ids, cancels that leave no process, failures,
// and the remote password kept off every argument vector and log line. When doveadm fails, a
// stand-in for the copy program, installed from a local HTTPS origin after its digest checks out,
// writes into the mailbox over the real local Dovecot with the run's own login.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "mail/mail_storage.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/mail_servers.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds a quote and a backslash, which must reach doveadm's configuration as one value.
constexpr const char* remotePassword = R"(pa"ss\word)";

// The remote provider: its own Dovecot with its own base directory, ports 10143 (STARTTLS) and
// 10993 (IMAPS), and one account with two messages in its inbox and one in "Archive". Its name
// stands for an address outside the internal ranges (a documentation address on the loopback
// device), as a provider's would; it listens on the loopback address too.
void startRemoteProvider() {
    shell(
        "mkdir -p /etc/remote-imap && cd /etc/remote-imap && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
        "-out ca.pem -days 30 -subj '/CN=Remote Test CA' -addext "
        "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem "
        "-out leaf.csr -subj '/CN=imap.remote.test' 2>&1 && "
        "printf 'subjectAltName=DNS:imap.remote.test\\n' >leaf.ext && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 "
        "-extfile leaf.ext -out cert.pem 2>&1 && "
        "cp ca.pem /etc/ssl/certs/remote-test-ca.pem && openssl rehash /etc/ssl/certs && "
        "ip addr add 198.51.100.7/32 dev lo && "
        "printf '198.51.100.7\\timap.remote.test\\n' >>/etc/hosts");
    put("/etc/remote-imap/users", std::string("remote@r.test:{PLAIN}") + remotePassword + "\n");
    put("/etc/remote-imap/dovecot.conf",
        "base_dir = /run/dovecot-remote\n"
        "state_dir = /var/lib/dovecot-remote\n"
        "instance_name = dovecot-remote\n"
        "protocols = imap\n"
        "listen = 127.0.0.1, 198.51.100.7\n"
        "log_path = /var/log/dovecot-remote.log\n"
        "ssl = yes\n"
        "ssl_cert = </etc/remote-imap/cert.pem\n"
        "ssl_key = </etc/remote-imap/key.pem\n"
        "auth_mechanisms = plain\n"
        "first_valid_uid = 1\n"
        "passdb {\n  driver = passwd-file\n  args = /etc/remote-imap/users\n}\n"
        "userdb {\n  driver = static\n  args = uid=vmail gid=vmail home=/srv/remote/%u\n}\n"
        "mail_location = maildir:~/Maildir\n"
        "service imap-login {\n"
        "  inet_listener imap {\n    port = 10143\n  }\n"
        "  inet_listener imaps {\n    port = 10993\n    ssl = yes\n  }\n"
        "}\n");
    const std::string maildir = "/srv/remote/remote@r.test/Maildir";
    for (const char* dir :
         {"/cur", "/new", "/tmp", "/.Archive/cur", "/.Archive/new", "/.Archive/tmp"}) {
        stdfs::create_directories(maildir + dir);
    }
    put(maildir + "/cur/1.remote:2,S", "Subject: first\r\n\r\none\r\n");
    put(maildir + "/cur/2.remote:2,S", "Subject: second\r\n\r\ntwo\r\n");
    put(maildir + "/.Archive/cur/3.remote:2,S", "Subject: archived\r\n\r\nthree\r\n");
    shell(
        "mkdir -p /var/lib/dovecot-remote && chown -R vmail:vmail /srv/remote && "
        "dovecot -c /etc/remote-imap/dovecot.conf");
    ASSERT_TRUE(wait::until(60s, [] {
        return runShell(
                   "echo | openssl s_client -connect 127.0.0.1:10993 2>/dev/null | "
                   "grep -q 'CN = imap.remote.test'")
                   .status == 0;
    })) << runShell("cat /var/log/dovecot-remote.log").output;
}

// The copy program's stand-in: it records its account, environment, arguments and password files
// (into a directory any account may write), appends one message
// to the mailbox over IMAP with the login it was given (SASL PLAIN on behalf of --user2), prints
// an over-long line and the progress lines, and ends once /run/imapsync-go exists (with status 3
// while /run/imapsync-fails exists).
constexpr const char* fakeImapsync = R"SH(#!/bin/sh
id -un >/run/imapsync-rec/account
id -un >>/run/imapsync-rec/accounts
env >/run/imapsync-rec/env
printf '%s\n' "$*" >>/run/imapsync-rec/argv
while [ $# -gt 0 ]; do
  case "$1" in
    --user2) user2=$2 ;;
    --authuser2) auth2=$2 ;;
    --passfile1) pf1=$2 ;;
    --passfile2) pf2=$2 ;;
  esac
  shift
done
stat -c '%a %U' "$(dirname "$pf1")" "$pf1" "$pf2" >/run/imapsync-rec/pwmodes
printf '%s\n' "$pf1" >/run/imapsync-rec/pf1
cat "$pf1" >/run/imapsync-rec/pw1
umask 077
printf 'machine 127.0.0.1 login %s password %s\n' "$auth2" "$(cat "$pf2")" >/run/imapsync-rec/netrc
curl -sS --netrc-file /run/imapsync-rec/netrc --sasl-authzid "$user2" --login-options AUTH=PLAIN \
  -T /run/imapsync-msg imap://127.0.0.1/INBOX >/run/imapsync-rec/login 2>&1
echo "append $?" >>/run/imapsync-rec/login
head -c 70000 /dev/zero | tr '\0' a; echo
echo 'Host1 Folder [INBOX/Archiv] -> Host2 Folder [INBOX/Archiv]'
echo 'Messages transferred           : 37'
while [ ! -e /run/imapsync-go ]; do sleep 0.1; done
[ -e /run/imapsync-fails ] && exit 3
exit 0
)SH";

constexpr const char* servedImapsync = "/run/imapsync-origin/imapsync/imapsync/";

// The login the stand-in was given, tried again for `mailbox`: "append 0" while it is valid.
std::string appendWithRecordedLogin(const std::string& mailbox = "ann@local.test") {
    return runShell("curl -sS --netrc-file /run/imapsync-rec/netrc --sasl-authzid " + mailbox +
                    " --login-options AUTH=PLAIN -T /run/imapsync-msg imap://127.0.0.1/INBOX "
                    "2>&1; echo \"append $?\"")
        .output;
}

class ImapImport : public AgentSuite {
  protected:
    static AgentOptions agentOptions(int port = 0) {
        AgentOptions options{.port = port};
        options.env["IMAPSYNC_ORIGIN"] = origin;
        options.env["IMAPSYNC_SHA256"] = sha256Hex(fakeImapsync);
        return options;
    }
    static inline std::string origin;

    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
        shell(
            "for f in virtual_mailbox_users virtual_mailbox_domains virtual_domains "
            "virtual_aliases; do printf '# Managed by tamrel Sitedesk\\n' >/etc/postfix/$f; "
            "postmap /etc/postfix/$f; done");
        startRemoteProvider();
        put(std::string(servedImapsync) + std::string(mail::kImapsyncRevision) + "/imapsync",
            fakeImapsync);
        put("/run/imapsync-msg", "From: old@r.test\r\nSubject: via copy\r\n\r\nbody\r\n");
        shell("mkdir -m 1777 /run/imapsync-rec");
        origin = serveHttpsOrigin("/run/imapsync-origin");
        // The copy program installs into /usr/bin, read-only in the sandbox: a writable layer
        // over it for this test, with the sandbox's systemctl bound in again.
        shell(
            "mkdir -p /run/usrbin && mount -t tmpfs -o mode=0755 usrbin /run/usrbin && "
            "mkdir /run/usrbin/u /run/usrbin/w && cp /usr/bin/systemctl /run/usrbin/systemctl && "
            "mount -t overlay usrbin -o "
            "lowerdir=/usr/bin,upperdir=/run/usrbin/u,workdir=/run/usrbin/w /usr/bin && "
            "mount --bind /run/usrbin/systemctl /usr/bin/systemctl");
        startAgent(agentOptions());
        // A provider elsewhere answers on connections the firewall lets back in; this one lives
        // on the host, behind the agent's input rules.
        shell(
            "nft insert rule inet filter input ip daddr 198.51.100.7 tcp dport '{ 10143, 10993 }' "
            "accept");
        for (const char* mailbox : {"ann@local.test", "bob@local.test"}) {
            ASSERT_EQ(client
                          ->post("/api/v1/email/mailboxes",
                                 Json{{"email", mailbox}, {"password", "Local 1"}})
                          .status,
                      201);
        }
    }

    static Json source(int port, bool ssl, std::string password = remotePassword) {
        return {{"source_host", "imap.remote.test"},
                {"source_port", port},
                {"source_user", "remote@r.test"},
                {"source_password", std::move(password)},
                {"source_ssl", ssl}};
    }
    static std::string start(const Json& body, const std::string& email = "ann@local.test") {
        HttpResponse r = client->post("/api/v1/email/mailboxes/" + email + "/migrate", body);
        EXPECT_EQ(r.status, 202) << r.body;
        EXPECT_EQ(r.json()["message"], "Migration gestartet");
        return r.json()["data"].value("job_id", "");
    }
    static Json status(const std::string& id) {
        return client->get("/api/v1/email/migrate-status/" + id).json()["data"];
    }
    // The job's status once it has left "running".
    static Json ended(const std::string& id) {
        Json last;
        EXPECT_TRUE(wait::until(180s, [&] {
            last = status(id);
            return last.value("status", "") != "running";
        })) << last.dump();
        return last;
    }
};

TEST_F(ImapImport, RemoteMailArrivesOverStartTLSAndImplicitTLS) {
    const std::string id = start(source(10143, false));
    EXPECT_TRUE(id.starts_with("imap-ann@local.test-")) << id;
    Json done = ended(id);
    EXPECT_EQ(done["status"], "done") << done.dump() << agent->output();
    EXPECT_EQ(done["imported"], 3);
    EXPECT_EQ(done["folder"], "");
    EXPECT_EQ(done["error"], "");
    const std::string local = "/var/vmail/local.test/ann/Maildir";
    EXPECT_EQ(runShell("grep -l archived " + local + "/.Archive/cur/* " + local +
                       "/.Archive/new/* 2>/dev/null | wc -l")
                  .output,
              "1\n");
    EXPECT_EQ(
        runShell("curl -sSk 'imaps://127.0.0.1/INBOX;UID=2' -u 'ann@local.test:Local 1'").status,
        0);

    done = ended(start(source(10993, true)));
    EXPECT_EQ(done["status"], "done") << done.dump();
    EXPECT_EQ(done["imported"], 3);
    EXPECT_THAT(agent->output(), Not(HasSubstr(remotePassword)));
}

TEST_F(ImapImport, JobsAreOwnIdsCancelWithoutLeftoversAndKeepThePasswordOffArgv) {
    // Both jobs' stand-ins record at once: each record is put in place whole.
    put("/usr/local/bin/doveadm",
        "#!/bin/sh\nprintf '%s\\n' \"$*\" >>/run/import-argv\ncp \"$2\" /run/import-conf.$$ && mv "
        "/run/import-conf.$$ /run/import-conf\n"
        "env >/run/import-env.$$ && mv /run/import-env.$$ /run/import-env\nexec sleep 600\n",
        0755);
    const std::string first = start(source(0, false));
    const std::string second = start(source(0, false));
    EXPECT_NE(first, second);
    ASSERT_TRUE(wait::until(60s, [] { return runShell("pgrep -f '^sleep 600'").status == 0; }));
    EXPECT_EQ(status(first)["status"], "running");

    HttpResponse r = client->del("/api/v1/email/migrate/" + first);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Migration abgebrochen");
    Json canceled = ended(first);
    EXPECT_EQ(canceled["status"], "canceled");
    EXPECT_EQ(canceled["error"], "Migration vom Benutzer abgebrochen");
    EXPECT_EQ(status(second)["status"], "running");
    EXPECT_EQ(client->del("/api/v1/email/migrate/" + first).json()["message"],
              "Job ist nicht mehr aktiv");
    ASSERT_EQ(client->del("/api/v1/email/migrate/" + second).status, 200);
    EXPECT_EQ(ended(second)["status"], "canceled");
    EXPECT_TRUE(wait::until(60s, [] { return runShell("pgrep -f '^sleep 600'").status != 0; }))
        << runShell("ps -eo pid,pgid,args").output;

    // Port 0 without TLS: the plain port, upgraded with STARTTLS and verified; the password
    // only in the 0600 file doveadm reads, gone once the job ended.
    const std::string argv = fileText("/run/import-argv");
    EXPECT_THAT(argv, HasSubstr("-o imapc_port=143 -o imapc_user=remote@r.test -o "
                                "imapc_ssl=starttls -o imapc_ssl_verify=yes import -u "
                                "ann@local.test imapc:  ALL"));
    EXPECT_THAT(argv, Not(HasSubstr("pa\"ss")));
    EXPECT_THAT(fileText("/run/import-conf"), HasSubstr("imapc_password = \"pa\\\"ss\\\\word\"\n"));
    const std::string config = argv.substr(
        argv.find("-c ") + 3, argv.find(' ', argv.find("-c ") + 3) - argv.find("-c ") - 3);
    EXPECT_FALSE(stdfs::exists(config)) << config;
    EXPECT_THAT(fileText("/run/import-env"), Not(HasSubstr("AGENT_TOKEN")));
    EXPECT_THAT(fileText("/run/import-env"), HasSubstr("HOME=/tmp\n"));

    stdfs::remove("/usr/local/bin/doveadm");

    r = client->post("/api/v1/email/mailboxes/ann@local.test/migrate",
                     source(0, false, "a\nimapc_ssl_verify = no"));
    EXPECT_EQ(r.status, 400) << r.body;
    r = client->post("/api/v1/email/mailboxes/..@local.test/migrate", source(0, false));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid email");
    EXPECT_EQ(client->get("/api/v1/email/migrate-status/imap-nope").status, 404);
    EXPECT_EQ(client->del("/api/v1/email/migrate/imap-nope").json()["message"],
              "Job nicht gefunden");
    EXPECT_THAT(agent->output(), Not(HasSubstr("pa\"ss")));
}

// The panel's caller names the loopback IMAP service (or any internal address, carrier NAT's
// shared space, an address of the host's own interfaces, or a name for one) as the source:
// refused before anything connects, so no login is tried there and no banner comes back; the
// same service under its public name imports.
TEST_F(ImapImport, InternalSourcesAreRefusedBeforeAnythingConnects) {
    shell(
        "ip link add own0 type veth peer name own1 && ip addr add 203.0.113.5/24 dev own0 && "
        "ip link set own0 up && printf '203.0.113.5\\timap.own.test\\n' >>/etc/hosts");
    const std::string remoteLogBefore = fileText("/var/log/dovecot-remote.log");
    for (const char* host :
         {"127.0.0.1", "localhost", "::ffff:127.0.0.1", "0.0.0.0", "127.1", "10.0.0.1",
          "169.254.169.254", "::1", "100.64.0.1", "100.127.3.4", "203.0.113.5", "imap.own.test"}) {
        SCOPED_TRACE(host);
        Json body = source(10143, false);
        body["source_host"] = host;
        HttpResponse r = client->post("/api/v1/email/mailboxes/ann@local.test/migrate", body);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], "source host resolves to an internal/private address");
        EXPECT_EQ(r.json()["message"], "Ungültige Eingabe");
    }
    EXPECT_EQ(fileText("/var/log/dovecot-remote.log"), remoteLogBefore);
    EXPECT_THAT(agent->output(), Not(HasSubstr("\"source\":\"127.")));
}

TEST_F(ImapImport, FallbackInstallsTheCheckedCopyProgramAndLogsInWithItsOwnLogin) {
    // doveadm fails its imports only: Dovecot's reloads go through it too. Once asked to, it
    // also turns the source's name to the loopback address first, as a name server that answers
    // differently the second time would.
    put("/usr/local/bin/doveadm",
        "#!/bin/sh\ncase \" $* \" in *\" import \"*)\n"
        "  rm /run/rebind-once 2>/dev/null && sed "
        "'s/^198[.]51[.]100[.]7\\timap[.]remote[.]test$/127.0.0.1\\timap.remote.test/' "
        "/etc/hosts >/run/hosts.new && cat /run/hosts.new >/etc/hosts\n"
        "  echo boom; exit 1 ;;\nesac\n"
        "exec /usr/bin/doveadm \"$@\"\n",
        0755);
    const std::string served =
        std::string(servedImapsync) + std::string(mail::kImapsyncRevision) + "/imapsync";
    auto loginsLeft = [] {
        return runShell("ls -A /etc/dovecot/tamrel-import-logins.d 2>/dev/null").output;
    };
    const std::string passdb = "/etc/dovecot/conf.d/95-tamrel-import-logins.conf";
    ASSERT_FALSE(stdfs::exists("/usr/bin/imapsync"));

    // A file whose digest differs is not kept, and the job ends with the install failure.
    put(served, "#!/bin/sh\nexit 0\n");
    Json failed = ended(start(source(0, true)));
    put(served, fakeImapsync);
    EXPECT_EQ(failed["status"], "error");
    EXPECT_THAT(failed["error"].get<std::string>(),
                ::testing::StartsWith("imapsync install failed: sha256 mismatch"));
    EXPECT_FALSE(stdfs::exists("/usr/bin/imapsync"));
    EXPECT_EQ(loginsLeft(), "");
    EXPECT_FALSE(stdfs::exists(passdb));

    // Installed with the right digest, it runs with the run's login, which opens the mailbox on
    // the real Dovecot while it runs; the status shows its progress lines.
    put("/run/rebind-once", "");
    const std::string id = start(source(0, true));
    Json running;
    ASSERT_TRUE(wait::until(180s,
                            [&] {
                                running = status(id);
                                return running["folder"] == "INBOX/Archiv" &&
                                       running["imported"] == 37;
                            }))
        << running.dump() << agent->output();
    EXPECT_EQ(running["status"], "running");
    EXPECT_EQ(modeOf("/usr/bin/imapsync"), 0755u);
    EXPECT_EQ(fileText("/run/imapsync-rec/login"), "append 0\n");
    EXPECT_EQ(appendWithRecordedLogin(), "append 0\n");
    // The run's login opens its own mailbox only: another mailbox stays closed to it.
    const std::string bobMail = "/var/vmail/local.test/bob/Maildir";
    const std::string bobBefore = runShell("find " + bobMail + " -type f | sort").output;
    EXPECT_THAT(appendWithRecordedLogin("bob@local.test"), Not(HasSubstr("append 0")));
    EXPECT_EQ(runShell("find " + bobMail + " -type f | sort").output, bobBefore);
    // It runs as an account of its run's own, which alone reads the password files in its own
    // directory (its HOME), without the agent's configuration in its environment.
    const std::string account = fileText("/run/imapsync-rec/account");
    EXPECT_THAT(account, ::testing::MatchesRegex("_tamrel-imap-[0-9a-f]{12}\n"));
    EXPECT_EQ(fileText("/run/imapsync-rec/pwmodes"),
              "700 " + account + "600 " + account + "600 " + account);
    EXPECT_EQ(fileText("/run/imapsync-rec/pw1"), remotePassword);
    const std::string sourceFile = fileText("/run/imapsync-rec/pf1");
    EXPECT_NE(
        runShell("setpriv --reuid=nobody --regid=nogroup --clear-groups cat " + sourceFile).status,
        0);
    EXPECT_THAT(fileText("/run/imapsync-rec/env"), Not(HasSubstr("AGENT_TOKEN")));
    EXPECT_THAT(fileText("/run/imapsync-rec/env"),
                HasSubstr("HOME=" + sourceFile.substr(0, sourceFile.rfind('/')) + "\n"));
    const std::string argv = fileText("/run/imapsync-rec/argv");
    // The name now stands for the loopback address, but the program was given the address the
    // name was checked to stand for, and verifies the certificate against the name.
    EXPECT_THAT(fileText("/etc/hosts"), HasSubstr("127.0.0.1\timap.remote.test\n"));
    shell(
        "sed 's/^127.0.0.1\\timap.remote.test$/198.51.100.7\\timap.remote.test/' /etc/hosts "
        ">/run/hosts.new && cat /run/hosts.new >/etc/hosts");
    EXPECT_THAT(argv, HasSubstr("--host1 198.51.100.7 --port1 993 --user1 remote@r.test "
                                "--passfile1 /tmp/_tamrel-imap-"));
    EXPECT_THAT(argv, HasSubstr(" --host2 localhost --port2 143 --user2 ann@local.test "
                                "--passfile2 /tmp/_tamrel-imap-"));
    EXPECT_THAT(argv, HasSubstr(" --no-modulesversion --timeout1 120 --timeout2 120 --nolog "
                                "--authuser2 tamrel-import-"));
    EXPECT_THAT(argv, HasSubstr(" --authmech2 PLAIN --sslargs1 SSL_verify_mode=1 --sslargs1 "
                                "SSL_verifycn_scheme=imap --ssl1 --sslargs1 "
                                "SSL_hostname=imap.remote.test --sslargs1 "
                                "SSL_verifycn_name=imap.remote.test\n"));
    EXPECT_THAT(argv, Not(HasSubstr("127.0.0.1")));
    EXPECT_THAT(argv, Not(HasSubstr("pa\"ss")));

    // At the end the count is the mailbox's growth (the two appends), whatever was printed; the
    // password files and the login are gone.
    put("/run/imapsync-go", "");
    Json done = ended(id);
    EXPECT_EQ(done["status"], "done") << done.dump() << agent->output();
    EXPECT_EQ(done["imported"], 2);
    EXPECT_EQ(done["folder"], "");
    for (const char* flag : {"--passfile1 ", "--passfile2 "}) {
        const size_t at = argv.find(flag) + std::string_view(flag).size();
        EXPECT_FALSE(stdfs::exists(argv.substr(at, argv.find(' ', at) - at))) << flag;
    }
    EXPECT_THAT(appendWithRecordedLogin(), Not(HasSubstr("append 0")));
    EXPECT_EQ(loginsLeft(), "");
    EXPECT_FALSE(stdfs::exists(passdb));
    EXPECT_EQ(runShell("grep -c '^_tamrel-imap-' /etc/passwd").output, "0\n");
    EXPECT_EQ(runShell("ls -d /tmp/_tamrel-imap-* 2>/dev/null | wc -l").output, "0\n");

    // A cancel while it runs ends the job "canceled" and leaves no copy process and no login.
    stdfs::remove("/run/imapsync-go");
    const std::string second = start(source(0, false));
    ASSERT_TRUE(wait::until(180s, [&] { return status(second)["folder"] == "INBOX/Archiv"; }))
        << status(second).dump();
    EXPECT_THAT(fileText("/run/imapsync-rec/argv"),
                ::testing::EndsWith(" --tls1 --sslargs1 SSL_hostname=imap.remote.test --sslargs1 "
                                    "SSL_verifycn_name=imap.remote.test\n"));
    ASSERT_EQ(client->del("/api/v1/email/migrate/" + second).status, 200);
    Json canceled = ended(second);
    EXPECT_EQ(canceled["status"], "canceled");
    EXPECT_EQ(canceled["error"], "Migration vom Benutzer abgebrochen");
    EXPECT_TRUE(wait::until(60s, [] {
        return runShell("pgrep -f '^/bin/sh /usr/bin/imapsync'").status != 0;
    })) << runShell("ps -eo pid,pgid,args").output;
    EXPECT_TRUE(wait::until(60s, [&] { return loginsLeft().empty(); }));
    // Each run had an account of its own.
    EXPECT_EQ(runShell("sort -u /run/imapsync-rec/accounts | wc -l").output, "2\n");

    // A failing run ends with its exit status.
    put("/run/imapsync-go", "");
    put("/run/imapsync-fails", "");
    failed = ended(start(source(0, true)));
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["error"], "imapsync failed: exit status 3");
    stdfs::remove("/run/imapsync-fails");
    stdfs::remove("/usr/local/bin/doveadm");
    EXPECT_THAT(agent->output(), Not(HasSubstr("pa\"ss")));

    // A login a stopped agent left behind (also in the one file of earlier builds) is gone after
    // the next start, and so are the account and directory of a copy run it did not end.
    put("/etc/dovecot/tamrel-import-logins.d/ann@local.test", "tamrel-import-stale:{SHA512}AAAA\n");
    put("/etc/dovecot/tamrel-import-logins", "tamrel-import-older:{SHA512}AAAA\n");
    shell(
        "useradd --system --no-create-home --shell /usr/sbin/nologin _tamrel-imap-0011aabb22cc && "
        "mkdir /tmp/_tamrel-imap-0011aabb22cc-Xy12Zw && "
        "printf pw >/tmp/_tamrel-imap-0011aabb22cc-Xy12Zw/imap-src.pw");
    const int port = agent->port();
    agent.reset();
    startAgent(agentOptions(port));
    EXPECT_TRUE(agent->waitForLog("stale import logins removed", 120s)) << agent->output();
    EXPECT_TRUE(agent->waitForLog("leftover import accounts removed", 120s));
    EXPECT_EQ(loginsLeft(), "");
    EXPECT_FALSE(stdfs::exists("/etc/dovecot/tamrel-import-logins"));
    EXPECT_EQ(runShell("grep -c '^_tamrel-imap-' /etc/passwd").output, "0\n");
    EXPECT_FALSE(stdfs::exists("/tmp/_tamrel-imap-0011aabb22cc-Xy12Zw"));
}

}  // namespace
}  // namespace tamrel::test
