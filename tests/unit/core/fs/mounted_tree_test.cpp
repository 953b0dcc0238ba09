#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::fs {
namespace {

namespace stdfs = std::filesystem;
using tamrel::test::TempDir;

// Runs `body` in a child process with a mount namespace of its own, so that what it mounts goes
// with it; gives what `body` returned, or why it could not run.
std::string inOwnMountNamespace(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string said = ::unshare(CLONE_NEWNS) != 0 ||
                                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                               ? std::string("own mount namespace: ") + std::strerror(errno)
                               : body();
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

uid_t ownerOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// What a customer mounts in its tree (its own FUSE file system, say) is neither changed nor
// entered by root's walks of that tree: the owner change leaves it as it is, whether it lies below
// the tree or is the tree, and the removal takes everything else and stops at it.
TEST(MountedTree, TreeWalksLeaveWhatIsMountedInTheTree) {
    TempDir dir;
    const std::string home = dir / "home";
    const std::string ann = dir / "home/ann";
    dir.write("home/ann/a/f", "x");
    stdfs::create_directories(ann + "/mnt");
    std::string failures = inOwnMountNamespace([&] {
        if (::mount("tmpfs", (ann + "/mnt").c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return std::string("mount: ") + std::strerror(errno);
        }
        dir.write("home/ann/mnt/keep", "keep");
        std::string found;
        (void)chownTreeBeneath(home, ann, {.uid = 4242, .gid = 4242});
        (void)chownTreeBeneath(ann, ann + "/mnt", {.uid = 4242, .gid = 4242});
        if (ownerOf(ann + "/a/f") != 4242) found += "the tree was not handed over; ";
        if (ownerOf(ann + "/mnt") != 0 || ownerOf(ann + "/mnt/keep") != 0) {
            found += "the mount was handed over; ";
        }
        auto removed = removeTreeBeneath(home, ann);
        if (removed ||
            removed.error().text() != "remove " + ann + "/mnt: " + std::strerror(EXDEV)) {
            found +=
                "removal: " + (removed ? std::string("no failure") : removed.error().text()) + "; ";
        }
        if (!stdfs::exists(ann + "/mnt/keep")) found += "the mount was emptied; ";
        if (stdfs::exists(ann + "/a")) found += "the rest of the tree stayed; ";
        ::umount((ann + "/mnt").c_str());
        return found;
    });
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace tamrel::fs
