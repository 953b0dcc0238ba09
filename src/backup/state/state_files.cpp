/*
 * Collects pieces of host state as files in a state directory: tar archives, copies of single
 * files, command output and facts about the host. The functions share no state; each takes its
 * paths and, where it starts a program, a stop token. Failures go two ways. Functions that return
 * a Result hand the error to the caller, while the copying, error-writing and host-reading helpers
 * swallow it or answer with an empty value, so that one absent source need not end a whole
 * collection.
 */
#include "backup/state/state_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup::state {

namespace {

// Trailing slashes go first, otherwise the part after the last slash would be empty: "/etc/nginx/"
// gives "nginx". Without a slash, npos + 1 wraps to 0 and the whole text is returned.
std::string lastElement(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    return std::string(p.substr(p.rfind('/') + 1));
}

// Counterpart of lastElement for tar's -C: "/etc/nginx/" gives "/etc", "/etc" gives "/" and a bare
// "nginx" gives ".".
std::string parentOf(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}

}  // namespace

Result<void> tarDir(std::stop_token stop, const std::string& archive, const std::string& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return std::unexpected(fs::sysError("stat", source, errno));
    // Running from the parent keeps member names relative: "/var/lib/dovecot" becomes "-C /var/lib
    // dovecot".
    exec::CheckedRun ran =
        exec::runChecked({"tar", "--ignore-failed-read", "--warning=no-file-changed", "-czf",
                          archive, "-C", parentOf(source), lastElement(source)},
                         {.capture = exec::Capture::combined, .stop = stop});
    // tar can exit non-zero after writing an archive, for instance when a live file changes while
    // it is read, so the file's presence outweighs the exit code.
    if (ran.ok() || pathExists(archive)) return {};
    return std::unexpected(ran.errorAs(fmt::format("tar {}", source)));
}

// The source is read completely before the destination is touched, so an unreadable source creates
// no file.
void copyFile(const std::string& source, const std::string& destination) {
    auto content = fs::readFile(source);
    if (!content) return;
    (void)fs::writeFile(destination, *content, {.mode = 0600});
}

// Mode 0600 matters here because the user map written through this function carries password
// hashes.
Result<void> writeStateFile(const std::string& dir, std::string_view name,
                            std::string_view content) {
    return fs::writeFile(dir + "/" + std::string(name), content, {.mode = 0600});
}

void writeError(const std::string& dir, std::string_view name, const Error& err) {
    (void)writeStateFile(dir, name, err.text());
}

std::map<std::string, std::string> osReleaseMap(std::string_view text) {
    std::map<std::string, std::string> values;
    for (std::string_view line : text::splitOn(text, '\n')) {
        // Only the first "=" separates, so A="b=c" gives the key A and the value b=c. A repeated
        // key keeps its last value.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = line.substr(eq + 1);
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        values[std::string(line.substr(0, eq))] = std::string(value);
    }
    return values;
}

std::map<std::string, std::string> parseOSRelease() {
    auto text = fs::readFile(host::osReleasePath);
    if (!text) return {};
    return osReleaseMap(*text);
}

std::vector<std::string> detectIPs(std::stop_token stop) {
    // The newline that ends the output is among the separators below, so it does not stick to the
    // last address.
    exec::CheckedRun ran = exec::runChecked({"hostname", "-I"}, {.stop = stop});
    std::vector<std::string> ips;
    if (!ran.ok()) return ips;
    for (std::string_view word : text::splitFields(ran.result.out, " \t\n\r\v\f")) {
        ips.emplace_back(word);
    }
    return ips;
}

// A caller cannot tell a failed command from one that printed nothing; both give "".
std::string commandOutput(std::stop_token stop, std::vector<std::string> argv,
                          std::optional<std::vector<std::string>> env) {
    exec::CheckedRun ran = exec::runChecked(std::move(argv), {.env = std::move(env), .stop = stop});
    if (!ran.ok()) return "";
    return std::string(ran.output());
}

std::string kernelHostname() {
    // The zeroed buffer is offered one byte short, so the name is terminated even when it is cut.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return "";
    return name;
}

// Any failure of stat counts as absent, a dangling link included.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirectoryNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The parent must exist already, and an existing entry of that name is an error, not reused.
Result<void> makeStateSubdir(const std::string& dir, std::string_view name) {
    std::string path = dir + "/" + std::string(name);
    if (::mkdir(path.c_str(), 0700) != 0)
        return std::unexpected(fs::sysError("mkdir", path, errno));
    // The umask never widens it, but may narrow it.
    if (::chmod(path.c_str(), 0700) != 0)
        return std::unexpected(fs::sysError("chmod", path, errno));
    return {};
}

Result<fs::UniqueFd> createStateFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path element is a link, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    return fd;
}

}  // namespace tamrel::backup::state
