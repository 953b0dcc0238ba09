// A protected directory's changes on a scratch customers root and snippet directory under the
// recording runner: the password file and snippet written, nginx tested and reloaded, the password
// file put back when nginx refuses, the toggle's refusal of a missing password file, and removal.
#include "sitetools/webconf/protection_changes.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace protection_changes_test {

namespace stdfs = std::filesystem;

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Expected calls and keys for scripted answers alike: the refusal test answers configTest with a
// failure, the removal test does so for reload.
const Args configTest = {"nginx", "-t"};
const Args reload = {"systemctl", "reload", "nginx"};
const exec::RunResult refused{.exitCode = 1, .err = "nginx: [emerg] no\n"};

// A scratch host for the user "shop" and the path "/admin". The members are initialised in the
// order they are declared and build on each other: dir gives dirs, and dirs with hash give the two
// file paths, so reordering them would read members that are not set yet.
struct ProtectionHost {
    test::TempDir dir;
    Config cfg;
    ProtectionDirs dirs{.customersRoot = dir / "customers", .snippetDir = dir / "htpasswd.d"};
    std::string hash = pathHash("/admin");
    std::string passwordFile = dirs.customersRoot + "/shop/.htpasswd_" + hash;
    std::string snippet = dirs.snippetDir + "/shop/" + hash + ".conf";

    // Only the customer's directory is made. The snippet directory is left out, so a change that
    // needs it has to make it or the test has to.
    ProtectionHost() { stdfs::create_directories(dirs.customersRoot + "/shop"); }

    // The path is given as "admin/" while the expected file names come from the hash of "/admin",
    // so they agree only if the request's path is normalised first.
    HtpasswdCreateRequest create(std::vector<HtpasswdUser> users) const {
        return {.Username = "shop",
                .Domain = "shop.test",
                .Path = "admin/",
                .Realm = "Members",
                .Users = std::move(users)};
    }
};

TEST(ProtectionChanges, CreateWritesBothFilesThenTestsAndReloads) {
    ProtectionHost host;
    exec::RecordingRunner recorder;
    auto created = createProtection(host.cfg, host.create({{"anna", "secret one"}, {"ben", "two"}}),
                                    host.dirs);
    ASSERT_TRUE(created) << created.error().error;
    EXPECT_EQ(toJson(*created), (Json{{"username", "shop"},
                                      {"path", "/admin"},
                                      {"htpasswd_file", host.passwordFile},
                                      {"snippet_path", host.snippet}}));
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));

    // One line per login in the order given, each a name, a colon and a bcrypt hash. Only the
    // start of the hash can be compared, as its salt differs on every run.
    const std::string lines = test::fileText(host.passwordFile);
    EXPECT_TRUE(lines.starts_with("anna:$2")) << lines;
    EXPECT_NE(lines.find("\nben:$2"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("secret one"), std::string::npos);
    struct stat st {};
    // lstat() does not follow a symbolic link, so mode and owner are those of the entry itself.
    ASSERT_EQ(::lstat(host.passwordFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The file must belong to root, so this holds only when the test runs with the rights to make
    // such a file.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(test::fileText(host.snippet),
              buildHtpasswdSnippet("shop.test", "/admin", "Members", host.passwordFile));
    // The directory did not exist before the call, so this is the mode that createProtection gave
    // it.
    ASSERT_EQ(::lstat(host.dirs.snippetDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // No logins still make a file, one nobody can log in with.
    ASSERT_TRUE(createProtection(host.cfg, host.create({}), host.dirs));
    // The second call replaces the file, so the logins of the first are gone and a single line
    // feed remains.
    EXPECT_EQ(test::fileText(host.passwordFile), "\n");
}

TEST(ProtectionChanges, ARefusedSnippetPutsThePasswordFileBack) {
    ProtectionHost host;
    // The hash need not be a real one: the file is only compared byte for byte after the refusal.
    std::ofstream(host.passwordFile) << "old:$2y$10$kept\n";
    exec::RecordingRunner recorder;
    recorder.answer(configTest, refused);

    auto created = createProtection(host.cfg, host.create({{"anna", "pw"}}), host.dirs);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().status, 500);
    EXPECT_TRUE(created.error().error.starts_with("nginx validation failed (rolled back)"))
        << created.error().error;
    EXPECT_EQ(created.error().message,
              "Nginx-Prüfung fehlgeschlagen — Verzeichnisschutz nicht eingerichtet "
              "(Änderung zurückgerollt)");
    // The test ran once and nothing was reloaded; putting the files back does not run nginx again.
    EXPECT_EQ(recorder.calls(), (Calls{configTest}));
    EXPECT_EQ(test::fileText(host.passwordFile), "old:$2y$10$kept\n");
    // There was no snippet before, so undoing the change means removing it.
    EXPECT_FALSE(stdfs::exists(host.snippet));
}

TEST(ProtectionChanges, ToggleNeedsThePasswordFileToSwitchOn) {
    ProtectionHost host;
    // The password file is left out on purpose; its absence is what the first toggle must notice.
    stdfs::create_directories(host.dirs.snippetDir);
    exec::RecordingRunner recorder;
    HtpasswdToggleRequest toggle{
        .Username = "shop", .Domain = "shop.test", .Path = "/admin", .Active = true};

    auto refusedOn = toggleProtection(host.cfg, toggle, host.dirs);
    ASSERT_FALSE(refusedOn);
    EXPECT_EQ(refusedOn.error().status, 409);
    EXPECT_EQ(refusedOn.error().error, "htpasswd_file_missing");
    // The refusal comes before anything is written or run, so there is nothing to undo.
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_FALSE(stdfs::exists(host.snippet));

    // Switching off needs no password file, since the snippet it writes is only a comment and
    // names none.
    toggle.Active = false;
    ASSERT_TRUE(toggleProtection(host.cfg, toggle, host.dirs));
    EXPECT_EQ(test::fileText(host.snippet), disabledHtpasswdSnippet("/admin"));
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));
}

TEST(ProtectionChanges, RemoveTakesBothFilesAwayAndReloads) {
    ProtectionHost host;
    std::ofstream(host.passwordFile) << "anna:x\n";
    stdfs::create_directories(host.dirs.snippetDir + "/shop");
    std::ofstream(host.snippet) << "auth_basic off;\n";
    {
        exec::RecordingRunner recorder;
        // The spaces and the final slash must be normalised away, or the hash would point to files
        // that do not exist and both would stay.
        ASSERT_TRUE(removeProtection(host.cfg, "shop", " /admin/ ", host.dirs));
        EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));
        EXPECT_FALSE(stdfs::exists(host.passwordFile));
        EXPECT_FALSE(stdfs::exists(host.snippet));
    }
    // Nothing left to remove is fine; a failed reload is not.
    exec::RecordingRunner recorder;
    // Both files are already gone, yet the reload still runs: only its failure can make this
    // second removal fail.
    recorder.answer(reload, exec::RunResult{.exitCode = 1});
    auto removed = removeProtection(host.cfg, "shop", "/admin", host.dirs);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().status, 500);
    EXPECT_EQ(removed.error().message, "Nginx konnte nicht neu geladen werden");
}

}  // namespace protection_changes_test
}  // namespace tamrel::sitetools
