/*
 * Puts a repository's signing key on disk as an apt keyring, leaving a file that already has
 * content alone. ensureAptKeyring runs the steps in order: download, conversion by gpg, comparison
 * of fingerprints, and only then the write, so a key that fails a check never reaches the keyring
 * path. Both gpg runs take the key on standard input and capture output separately, which keeps
 * gpg's messages out of the key bytes and out of the listing that is parsed.
 */
#include "roles/apt_keyring.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/download/fetch_body.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "mailsvc/groupware/sogo_install.hpp"

namespace tamrel::roles {

namespace {

// A signing key is a few kilobytes; anything far larger is not one.
constexpr std::size_t signingKeyLimit = 1 << 20;

// A subset test, not equality: {a} passes against {a, b}, while {a, c} fails because of c. An
// empty first list would pass, so checkFetchedKey refuses a key without fingerprints before it
// calls this. Letters are compared exactly, hence lower case on both sides.
bool allAmong(const std::vector<std::string>& fingerprints, const std::vector<std::string>& set) {
    return std::ranges::all_of(fingerprints, [&](const std::string& fingerprint) {
        return std::ranges::find(set, fingerprint) != set.end();
    });
}

// A missing file, an empty one and a failed stat all read as nothing there, so an empty file left
// at the path does not block a new fetch.
bool holdsAnything(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

Result<std::string> fetchDearmoredKey(const std::string& url) {
    // Downloaded by the agent itself and handed to gpg on its input: no shell, and the URL never
    // reaches a command line.
    auto fetched =
        fetchBody(url, signingKeyLimit,
                  {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20)});
    if (!fetched) return std::unexpected(fetched.error());
    if (fetched->status != 200) return failf("fetch {}: HTTP status {}", url, fetched->status);
    // A body cut at the limit is refused here, since gpg would otherwise be given only part of
    // what the server sent.
    if (fetched->cut) return failf("fetch {}: key larger than {} bytes", url, signingKeyLimit);
    exec::CheckedRun dearmored =
        exec::runChecked({"gpg", "--batch", "--no-options", "--dearmor"},
                         {.input = fetched->body, .capture = exec::Capture::separate});
    if (!dearmored.ok()) return failf("gpg --dearmor {}: {}", url, dearmored.failure->text());
    // A successful exit with no output still counts as a failure, so a caller never receives an
    // empty keyring as a result.
    if (dearmored.result.out.empty()) return failf("empty key from {}", url);
    return dearmored.result.out;
}

std::vector<std::string> expectedKeyFingerprints(std::string_view setting, std::string_view name) {
    std::vector<std::string> expected;
    for (std::string_view word : text::splitFields(setting, " \t,")) {
        // The name must match whole and in the same case: from "rspamd=AB12,php=CD34" the name
        // "php" gives {"cd34"}. A word without an equals sign is skipped.
        size_t equals = word.find('=');
        if (equals == std::string_view::npos || word.substr(0, equals) != name) continue;
        expected.push_back(text::toLowerAscii(word.substr(equals + 1)));
    }
    return expected;
}

Result<std::vector<std::string>> keyFingerprints(std::string_view key) {
    // A throwaway home: reading a key never touches root's keyrings.
    auto home = fs::TempDir::create("tamrel-gpg-");
    if (!home) return std::unexpected(home.error());
    exec::CheckedRun shown =
        exec::runChecked({"gpg", "--batch", "--no-options", "--homedir", home->path(),
                          "--show-keys", "--with-colons"},
                         {.input = std::string(key), .capture = exec::Capture::separate});
    if (!shown.ok()) return failf("gpg --show-keys: {}", shown.failure->text());
    return mailsvc::groupware::primaryKeyFingerprints(shown.result.out);
}

Result<void> checkFetchedKey(const std::string& path, std::string_view key,
                             const std::vector<std::string>& expected) {
    auto fetched = keyFingerprints(key);
    if (!fetched) return std::unexpected(fetched.error());
    if (fetched->empty()) return fail("fetched key holds no key", ErrorCode::invalidInput);
    // An empty `expected` means that nothing is pinned, and the comparison is passed over instead
    // of refusing every key.
    if (!expected.empty() && !allAmong(*fetched, expected)) {
        return fail(fmt::format("fetched key {} is not the expected {}", fmt::join(*fetched, ", "),
                                fmt::join(expected, ", ")),
                    ErrorCode::invalidInput);
    }
    // A file that is missing, unreadable, empty or without a primary key sets no condition.
    // ensureAptKeyring has already found the path empty, so from there this matters only when a
    // keyring appeared during the download.
    if (auto inPlace = fs::readFile(path); inPlace && !inPlace->empty()) {
        auto kept = keyFingerprints(*inPlace);
        if (kept && !kept->empty() && !allAmong(*fetched, *kept)) {
            return fail(fmt::format("fetched key {} differs from the keyring's {}",
                                    fmt::join(*fetched, ", "), fmt::join(*kept, ", ")),
                        ErrorCode::invalidInput);
        }
    }
    return {};
}

Result<bool> ensureAptKeyring(const std::string& path, const std::string& url,
                              const std::vector<std::string>& expected) {
    if (holdsAnything(path)) return false;
    // Only the last directory is made: for "/a/b/key.gpg" that is "/a/b", and "/a" must exist. One
    // that is already there is the normal case, hence the EEXIST test.
    const std::string dir = path.substr(0, path.rfind('/'));
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return failf("mkdir {}: {}", dir, std::strerror(errno));
    }
    auto key = fetchDearmoredKey(url);
    if (!key) return std::unexpected(key.error());
    if (auto checked = checkFetchedKey(path, *key, expected); !checked) {
        return std::unexpected(checked.error());
    }
    return fs::writeIfChanged(path, *key, 0644);
}

}  // namespace tamrel::roles
