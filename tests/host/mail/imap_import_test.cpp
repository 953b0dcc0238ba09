// IMAP imports through the running agent: a second Dovecot of the test's own stands in for the
// remote provider (STARTTLS and IMAPS with a certificate of a test CA the local side trusts), and
// the local Dovecot takes the messages through doveadm. A doveadm stand-in that records its
// arguments and waits then shows the job table: ids, cancels that leave no process, failures,
// and the remote password kept off every argument vector and log line.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/mail_storage.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds a quote and a backslash, which must reach doveadm's configuration as one value.
constexpr const char* remotePassword = R"(pa"ss\word)";

// Creates missing parent directories first, so callers can name paths in trees that do not exist
// yet. A failed ASSERT returns from this helper alone; the calling setup or test carries on.
void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    ASSERT_TRUE(fs::writeFileAtomic(path, text, mode)) << path;
}

// The remote provider: its own Dovecot with its own base directory, ports 10143 (STARTTLS) and
// 10993 (IMAPS), and one account with two messages in its inbox and one in "Archive".
void startRemoteProvider() {
    // The steps are chained with &&, so a later one relies on the files of those before it. The
    // rehash makes the links by which OpenSSL finds the CA in the certificate directory, and the
    // hosts line gives the name in the certificate an address.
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
        "printf '127.0.0.1\\timap.remote.test\\n' >>/etc/hosts");
    // A passwd-file line is split at colons, so the password must not hold one; {PLAIN} has the
    // rest compared as clear text.
    put("/etc/remote-imap/users", std::string("remote@r.test:{PLAIN}") + remotePassword + "\n");
    // Separate base and state directories keep this instance's sockets and state apart from the
    // local Dovecot's. The low first_valid_uid admits vmail even if it has a system uid.
    put("/etc/remote-imap/dovecot.conf",
        "base_dir = /run/dovecot-remote\n"
        "state_dir = /var/lib/dovecot-remote\n"
        "instance_name = dovecot-remote\n"
        "protocols = imap\n"
        "listen = 127.0.0.1\n"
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
    // The ":2,S" suffix is the maildir flag for a seen message. The tests count on exactly three
    // messages over both folders.
    put(maildir + "/cur/1.remote:2,S", "Subject: first\r\n\r\none\r\n");
    put(maildir + "/cur/2.remote:2,S", "Subject: second\r\n\r\ntwo\r\n");
    put(maildir + "/.Archive/cur/3.remote:2,S", "Subject: archived\r\n\r\nthree\r\n");
    // The ownership change comes after the files are written, since Dovecot reads the mail as
    // vmail.
    shell(
        "mkdir -p /var/lib/dovecot-remote && chown -R vmail:vmail /srv/remote && "
        "dovecot -c /etc/remote-imap/dovecot.conf");
    // A finished handshake that shows the expected certificate proves the listener is up. The
    // piped echo ends s_client's input so it does not hang, and grep's status is that of the whole
    // pipeline.
    ASSERT_TRUE(wait::until(60s, [] {
        return runShell(
                   "echo | openssl s_client -connect 127.0.0.1:10993 2>/dev/null | "
                   "grep -q 'CN = imap.remote.test'")
                   .status == 0;
    })) << runShell("cat /var/log/dovecot-remote.log").output;
}

// The servers, the agent and ann's mailbox are set up once and shared, so mail and files left by
// one test are still there for the next.
class ImapImport : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
        // Gives Postfix four maps that hold just a comment line, compiled by postmap, before the
        // agent starts.
        shell(
            "for f in virtual_mailbox_users virtual_mailbox_domains virtual_domains "
            "virtual_aliases; do printf '# Managed by tamrel Sitedesk\\n' >/etc/postfix/$f; "
            "postmap /etc/postfix/$f; done");
        startRemoteProvider();
        startAgent();
        ASSERT_EQ(client
                      ->post("/api/v1/email/mailboxes",
                             Json{{"email", "ann@local.test"}, {"password", "Local 1"}})
                      .status,
                  201);
    }

    // Port 0 leaves the choice to the agent, and ssl false still means STARTTLS, not clear text.
    static Json source(int port, bool ssl, std::string password = remotePassword) {
        return {{"source_host", "imap.remote.test"},
                {"source_port", port},
                {"source_user", "remote@r.test"},
                {"source_password", std::move(password)},
                {"source_ssl", ssl}};
    }
    // Returns as soon as the job is accepted, not when it is finished. A reply without a job_id
    // yields an empty id.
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
        // Filled by the polling lambda, so the status that ended the wait is the one returned. A
        // missing status counts as ended; after a timeout the last "running" answer is returned
        // and the test goes on.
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
    // A delivered message may lie in cur or new, so both are searched. One matching file means one
    // copy, and the check has to precede the second import into the same mailbox.
    EXPECT_EQ(runShell("grep -l archived " + local + "/.Archive/cur/* " + local +
                       "/.Archive/new/* 2>/dev/null | wc -l")
                  .output,
              "1\n");
    // UID 2 exists only if both inbox messages arrived; curl exits nonzero when the fetch fails.
    EXPECT_EQ(
        runShell("curl -sSk 'imaps://127.0.0.1/INBOX;UID=2' -u 'ann@local.test:Local 1'").status,
        0);

    // The count belongs to the job: it is 3 again although the mailbox already holds the first
    // run's messages.
    done = ended(start(source(10993, true)));
    EXPECT_EQ(done["status"], "done") << done.dump();
    EXPECT_EQ(done["imported"], 3);
    EXPECT_THAT(agent->output(), Not(HasSubstr(remotePassword)));
}

TEST_F(ImapImport, JobsAreOwnIdsCancelWithoutLeftoversAndKeepThePasswordOffArgv) {
    // $2 is the path after -c, copied because the agent deletes the original. With exec, sleep
    // takes over the process the agent started, so a cancel has to end that very process.
    put("/usr/local/bin/doveadm",
        "#!/bin/sh\nprintf '%s\\n' \"$*\" >>/run/import-argv\ncp \"$2\" /run/import-conf\n"
        "[ -e /run/doveadm-fails ] && { echo boom; exit 1; }\nexec sleep 600\n",
        0755);
    const std::string first = start(source(0, false));
    const std::string second = start(source(0, false));
    EXPECT_NE(first, second);
    // The ^ keeps pgrep -f from matching the shell that carries the pattern in its own command
    // line.
    ASSERT_TRUE(wait::until(60s, [] { return runShell("pgrep -f '^sleep 600'").status == 0; }));
    EXPECT_EQ(status(first)["status"], "running");

    HttpResponse r = client->del("/api/v1/email/migrate/" + first);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Migration abgebrochen");
    Json canceled = ended(first);
    EXPECT_EQ(canceled["status"], "canceled");
    EXPECT_EQ(canceled["error"], "Migration vom Benutzer abgebrochen");
    EXPECT_EQ(status(second)["status"], "running");
    // Canceling an ended job changes nothing and is answered with a message of its own.
    EXPECT_EQ(client->del("/api/v1/email/migrate/" + first).json()["message"],
              "Job ist nicht mehr aktiv");
    ASSERT_EQ(client->del("/api/v1/email/migrate/" + second).status, 200);
    EXPECT_EQ(ended(second)["status"], "canceled");
    EXPECT_TRUE(wait::until(60s, [] { return runShell("pgrep -f '^sleep 600'").status != 0; }))
        << runShell("ps -eo pid,pgid,args").output;

    // Port 0 without TLS: the plain port, upgraded with STARTTLS and verified; the password
    // only in the 0600 file doveadm reads, gone once the job ended.
    const std::string argv = fileText("/run/import-argv");
    // The two spaces before ALL are an empty argument between them, as "$*" joins arguments with
    // one space.
    EXPECT_THAT(argv, HasSubstr("-o imapc_port=143 -o imapc_user=remote@r.test -o "
                                "imapc_ssl=starttls -o imapc_ssl_verify=yes import -u "
                                "ann@local.test imapc:  ALL"));
    EXPECT_THAT(argv, Not(HasSubstr("pa\"ss")));
    // The value pa"ss\word is written as "pa\"ss\\word": quote and backslash each gain a
    // backslash.
    EXPECT_THAT(fileText("/run/import-conf"), HasSubstr("imapc_password = \"pa\\\"ss\\\\word\"\n"));
    // Cuts out the word after the first "-c ". For "-c /a/b -o" the path starts at 3, the next
    // space is at 7, and the length is 7 - 0 - 3 = 4.
    const std::string config = argv.substr(
        argv.find("-c ") + 3, argv.find(' ', argv.find("-c ") + 3) - argv.find("-c ") - 3);
    EXPECT_FALSE(stdfs::exists(config)) << config;

    // From here the script prints "boom" and exits 1; its output, newline included, becomes part
    // of the job's error.
    put("/run/doveadm-fails", "");
    Json failed = ended(start(source(0, true)));
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["error"], "doveadm import failed: boom\n");
    stdfs::remove("/usr/local/bin/doveadm");

    // Written into the configuration as it is, the line break would end the password and start a
    // second setting that turns verification off.
    r = client->post("/api/v1/email/mailboxes/ann@local.test/migrate",
                     source(0, false, "a\nimapc_ssl_verify = no"));
    EXPECT_EQ(r.status, 400) << r.body;
    // The local part names a directory below the domain's, where ".." would be the parent.
    r = client->post("/api/v1/email/mailboxes/..@local.test/migrate", source(0, false));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid email");
    EXPECT_EQ(client->get("/api/v1/email/migrate-status/imap-nope").status, 404);
    EXPECT_EQ(client->del("/api/v1/email/migrate/imap-nope").json()["message"],
              "Job nicht gefunden");
    // Checked last so that the log covers the canceled, failed and refused requests too.
    EXPECT_THAT(agent->output(), Not(HasSubstr("pa\"ss")));
}

}  // namespace
}  // namespace tamrel::test
