#include "core/certchain/renewal_hooks.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// A wildcard lineage's renewal file as certbot writes it, with hooks in a former temporary
// directory of the agent.
constexpr const char* temporaryHooks =
    "version = 2.1.0\n"
    "[renewalparams]\n"
    "authenticator = manual\n"
    "manual_auth_hook = /tmp/acme-dns-hooks-Ab12Cd/auth-hook.sh\n"
    "manual_cleanup_hook = \"/tmp/acme-dns-hooks-Ab12Cd/cleanup-hook.sh\"\n"
    "pref_challs = dns-01,\n";

TEST(RenewalHooks, ReadsTheManualHooksAndTheirPrograms) {
    auto hooks = manualRenewalHooks(temporaryHooks);
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].key, "manual_auth_hook");
    EXPECT_EQ(hooks[1].command, "/tmp/acme-dns-hooks-Ab12Cd/cleanup-hook.sh");
    EXPECT_EQ(hookProgram("  /usr/local/bin/hook --flag x"), "/usr/local/bin/hook");
    EXPECT_EQ(replaceableManualHook(temporaryHooks), "/tmp/acme-dns-hooks-Ab12Cd/auth-hook.sh");
    EXPECT_EQ(replaceableManualHook("[renewalparams]\nauthenticator = webroot\n"), std::nullopt);
}

TEST(RenewalHooks, OnlyRootOwnedTreesWithoutStickyDirectoriesAreRootOnly) {
    EXPECT_TRUE(isRootOnlyPath("/etc/passwd"));
    // Missing below a directory only root writes: only root can make it.
    EXPECT_TRUE(isRootOnlyPath("/etc/no-such-directory/auth-hook.sh"));
    // Anyone can take a free name in /tmp.
    EXPECT_FALSE(isRootOnlyPath("/tmp/acme-dns-hooks-Ab12Cd/auth-hook.sh"));
    EXPECT_FALSE(isRootOnlyPath("/etc/../tmp/auth-hook.sh"));
    EXPECT_FALSE(isRootOnlyPath("auth-hook.sh"));
    // Root's own directory in /tmp does not count either: once it is gone, anyone makes it anew.
    char dir[] = "/tmp/acme-dns-hooks-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    EXPECT_FALSE(isRootOnlyPath(std::string(dir) + "/auth-hook.sh"));
    ::rmdir(dir);
    // Root's links in root-only directories are followed (/bin and /usr/bin/sh are links on
    // merged-/usr systems).
    EXPECT_TRUE(isRootOnlyPath("/bin/sh"));
}

TEST(RenewalHooks, DropsOnlyTheHookLinesOfTemporaryDirectories) {
    EXPECT_EQ(dropTemporaryHookLines(temporaryHooks),
              "version = 2.1.0\n"
              "[renewalparams]\n"
              "authenticator = manual\n"
              "pref_challs = dns-01,\n");
    const char* kept =
        "[renewalparams]\n"
        "manual_auth_hook = /etc/tamrel/acme/hooks/shop.test-Ab12Cd/auth-hook.sh\n"
        "manual_cleanup_hook = /tmp/my-hooks/cleanup.sh";
    EXPECT_EQ(dropTemporaryHookLines(kept), std::nullopt);
}

}  // namespace
}  // namespace tamrel
