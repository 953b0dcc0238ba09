// The vendor repositories' table, switches and file texts.
#include "roles/upstream/upstream_repos.hpp"

#include <gtest/gtest.h>

namespace tamrel::roles {
namespace {

// Each role gets a different placeholder host, so a text built from the wrong field shows up as a
// mismatch. MariaDB has two, since its signing key and its packages are fetched from separate
// hosts.
const Config::UpstreamHosts hosts{.rspamd = "rspamd.example",
                                  .powerdns = "pdns.example",
                                  .mariadbKey = "mariadb-web.example",
                                  .mariadb = "mariadb-pkg.example",
                                  .dovecot = "dovecot.example",
                                  .nginx = "nginx.example"};

// Hands back a reference into the caller's vector, which must therefore outlive it. An unknown
// name throws, so a missing table entry fails the test at once.
const UpstreamRepo& repoNamed(const std::vector<UpstreamRepo>& repos, std::string_view name) {
    for (const UpstreamRepo& repo : repos) {
        if (repo.name == name) return repo;
    }
    throw std::out_of_range(std::string(name));
}

TEST(UpstreamRepos, SwitchesEnableTheFourUnlessOffAndNginxOnlyWhenOn) {
    const auto repos = upstreamRepos(hosts);
    ASSERT_EQ(repos.size(), 5u);
    struct Case {
        std::string_view repo, value;
        bool enabled;
    };
    // Values are compared trimmed and without regard to case: " off " and "OFF" both disable
    // mariadb. Any other word leaves the default standing, so "no" keeps dovecot on and "yes"
    // keeps nginx off.
    for (const Case& c :
         {Case{"rspamd", "", true}, Case{"mariadb", "OFF", false}, Case{"mariadb", " off ", false},
          Case{"dovecot", "no", true}, Case{"nginx", "", false}, Case{"nginx", "On", true},
          Case{"nginx", "yes", false}}) {
        EXPECT_EQ(upstreamRepoEnabled(repoNamed(repos, c.repo), c.value), c.enabled)
            << c.repo << "=" << c.value;
    }
}

TEST(UpstreamRepos, SourceListsAndPinFiles) {
    const auto repos = upstreamRepos(hosts);
    // Dovecot's release name goes in twice, as the last part of the path and as the suite.
    EXPECT_EQ(upstreamSourceList(repoNamed(repos, "dovecot"), "bookworm"),
              "deb [signed-by=/etc/apt/keyrings/tamrel-dovecot.gpg] "
              "https://dovecot.example/ce-2.4-latest/debian/bookworm bookworm main\n");
    // PowerDNS puts the release only in the suite, with a suffix: bookworm becomes
    // bookworm-auth-49.
    EXPECT_EQ(upstreamSourceList(repoNamed(repos, "powerdns"), "bookworm"),
              "deb [signed-by=/etc/apt/keyrings/tamrel-powerdns.gpg] "
              "https://pdns.example/debian bookworm-auth-49 main\n");
    const UpstreamRepo& mariadb = repoNamed(repos, "mariadb");
    EXPECT_EQ(mariadb.keyUrl, "https://mariadb-web.example/mariadb_release_signing_key.asc");
    EXPECT_EQ(upstreamSourceList(mariadb, "bookworm"),
              "deb [signed-by=/etc/apt/keyrings/tamrel-mariadb.gpg] "
              "https://mariadb-pkg.example/11.8/debian bookworm main\n");
    // A priority above 1000 makes apt take the version from this origin even when that means a
    // downgrade.
    EXPECT_EQ(upstreamPinFile(repoNamed(repos, "dovecot")),
              "Package: dovecot-*\nPin: origin \"dovecot.example\"\nPin-Priority: 1001\n\n");
    // Three package patterns give three stanzas. Each ends in a blank line, which apt needs
    // between records.
    EXPECT_EQ(upstreamPinFile(repoNamed(repos, "powerdns")),
              "Package: pdns-server\nPin: origin \"pdns.example\"\nPin-Priority: 1001\n\n"
              "Package: pdns-backend-*\nPin: origin \"pdns.example\"\nPin-Priority: 1001\n\n"
              "Package: pdns-tools\nPin: origin \"pdns.example\"\nPin-Priority: 1001\n\n");
}

}  // namespace
}  // namespace tamrel::roles
