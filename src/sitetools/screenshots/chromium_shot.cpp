#include "sitetools/screenshots/chromium_shot.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/exec/run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "sitetools/screenshots/browser_account.hpp"
#include "sitetools/screenshots/screenshot_target.hpp"

namespace tamrel::sitetools {

namespace {

using namespace std::chrono_literals;

constexpr const char* pngName = "shot.png";
constexpr const char* jpegName = "shot.jpg";
// A 1280x720 picture is a few MiB at most; anything larger is not the browser's picture.
constexpr size_t pictureLimit = size_t{64} << 20;

// The private directory of one shot: made by root, handed to the browser account, removed with
// everything in it when the shot is over.
class Workspace {
  public:
    // `parent` is root's and not writable by anyone else, so the browser account can neither
    // move its own work directory nor put anything beside it.
    static Result<Workspace> make(const std::string& parent, const host::UserAccount& account) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(parent).parent_path(), ignored);
        if (::mkdir(parent.c_str(), 0711) != 0 && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", parent, errno));
        }
        Workspace ws;
        ws.parentFd_.reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!ws.parentFd_) return std::unexpected(fs::sysError("open", parent, errno));
        struct stat st {};
        if (::fstat(ws.parentFd_.get(), &st) != 0) {
            return std::unexpected(fs::sysError("stat", parent, errno));
        }
        if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
            return failf("{} must belong to root and be writable by root alone", parent);
        }
        std::string path = parent + "/XXXXXX";
        if (::mkdtemp(path.data()) == nullptr) {
            return std::unexpected(fs::sysError("mkdtemp", path, errno));
        }
        ws.path_ = path;
        ws.name_ = path.substr(parent.size() + 1);
        ws.dirFd_.reset(::openat(ws.parentFd_.get(), ws.name_.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!ws.dirFd_) return std::unexpected(fs::sysError("open", path, errno));
        if (::fchown(ws.dirFd_.get(), account.uid, account.gid) != 0) {
            return std::unexpected(fs::sysError("chown", path, errno));
        }
        return ws;
    }

    Workspace(Workspace&&) = default;
    ~Workspace() {
        if (parentFd_ && !name_.empty()) (void)fs::removeEntryAt(parentFd_.get(), name_, path_);
    }

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

    void remove(const char* name) const { ::unlinkat(dirFd_.get(), name, 0); }

    bool has(const char* name) const {
        struct stat st {};
        return ::fstatat(dirFd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // The content of the picture `name`, when it is a regular file of `uid` with no other name.
    Result<std::string> picture(const char* name, uid_t uid) const {
        const std::string path = file(name);
        fs::UniqueFd fd(
            ::openat(dirFd_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return std::unexpected(fs::sysError("open", path, errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
        if (!S_ISREG(st.st_mode) || st.st_uid != uid || st.st_nlink != 1) {
            return failf("{} is not a picture of the browser account", path);
        }
        return fs::readRegularFile(fd.get(), path, pictureLimit);
    }

  private:
    Workspace() = default;

    fs::UniqueFd parentFd_;
    fs::UniqueFd dirFd_;
    std::string name_;
    std::string path_;
};

std::vector<std::string> accountCommand(const host::UserAccount& account,
                                        std::vector<std::string> argv) {
    std::vector<std::string> full = runAsAccount(account);
    full.insert(full.end(), std::make_move_iterator(argv.begin()),
                std::make_move_iterator(argv.end()));
    return full;
}

// Why the browser left no picture behind, in its own words when it gave them.
Error noPicture(const std::string& said) {
    constexpr std::string_view marker = "Page load failed: ";
    std::string text = "chromium wrote no screenshot";
    if (auto at = said.find(marker); at != std::string::npos) {
        auto end = said.find('\n', at);
        text += ": " + said.substr(at, end == std::string::npos ? end : end - at);
    }
    return Error(std::move(text));
}

// One browser run. A run that ends in time with exit status 0 succeeds only when the picture is
// there: the browser also exits 0 when the page could not be loaded at all.
Result<void> runChromiumScreenshot(const std::string& browser, const std::string& url,
                                   const Workspace& ws, const host::UserAccount& account,
                                   std::chrono::seconds browserTimeout) {
    ws.remove(pngName);
    std::vector<std::string> argv{browser, "--headless"};
    if (!browserSandboxUsable(account)) argv.emplace_back("--no-sandbox");
    argv.insert(argv.end(), {"--disable-gpu", "--disable-software-rasterizer",
                             "--disable-dev-shm-usage", "--hide-scrollbars",
                             "--window-size=1280,720", "--screenshot=" + ws.file(pngName), url});
    // Its home is the private work directory: profile and caches of one shot never meet those of
    // another, nor anything a customer left in /tmp.
    exec::CheckedRun ran =
        exec::runChecked(accountCommand(account, std::move(argv)),
                         {.env = exec::customerEnvironment({"HOME=" + ws.path()}),
                          .workDir = ws.path(),
                          .capture = exec::Capture::combined,
                          .captureLimit = std::size_t{256} << 10,
                          .deadline = std::chrono::steady_clock::now() + browserTimeout,
                          .killGrace = 0ms});
    if (ran.result.timedOut) return failf("chromium timed out after {}", browserTimeout);
    if (!ran.ok()) return std::unexpected(*ran.failure);
    if (!ws.has(pngName)) return std::unexpected(noPicture(ran.result.out));
    return {};
}

// The converter, as the browser account: it reads a picture made from a customer's page.
bool convertPicture(const Workspace& ws, const host::UserAccount& account) {
    return exec::runChecked(accountCommand(account, {"convert", ws.file(pngName), "-quality", "75",
                                                     "-resize", "640x360", ws.file(jpegName)}),
                            {.env = exec::customerEnvironment({"HOME=" + ws.path()}),
                             .workDir = ws.path(),
                             .capture = exec::Capture::none})
        .ok();
}

}  // namespace

std::string findChromium() {
    for (const char* name :
         {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        if (auto path = exec::lookPath(name)) return *path;
    }
    return {};
}

ShotOutcome takeScreenshot(const std::string& browser, std::string_view domain,
                           std::string_view pagePath, const std::string& cacheFile,
                           std::chrono::seconds browserTimeout, const ShotHost& host) {
    ShotOutcome outcome;
    auto account = host.account();
    if (!account) {
        outcome.error = account.error();
        return outcome;
    }
    auto ws = Workspace::make(host.workParent, *account);
    if (!ws) {
        outcome.error = ws.error();
        return outcome;
    }
    auto first = runChromiumScreenshot(browser, screenshotUrl("https", domain, pagePath), *ws,
                                       *account, browserTimeout);
    if (!first) {
        auto second = runChromiumScreenshot(browser, screenshotUrl("http", domain, pagePath), *ws,
                                            *account, browserTimeout);
        if (!second) {
            outcome.error = second.error();
            outcome.firstError = first.error();
            return outcome;
        }
    }
    // A failed conversion still leaves a preview: the browser's own PNG under the cache name.
    const char* made = convertPicture(*ws, *account) ? jpegName : pngName;
    auto picture = ws->picture(made, account->uid);
    if (!picture) {
        outcome.installError = picture.error();
        return outcome;
    }
    if (auto written = fs::writeFileAtomic(cacheFile, *picture, 0644); !written) {
        outcome.installError = written.error();
    }
    return outcome;
}

}  // namespace tamrel::sitetools
