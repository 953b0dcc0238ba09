#include "core/fs/customer_fs_rights.hpp"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/log/log.hpp"

namespace tamrel::fs {

namespace {

// The raw system calls change the calling thread only; the C library's wrappers of setgroups
// and capset would change every thread of the agent.
struct Caps {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

bool readCaps(Caps& caps) {
    return ::syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool writeCaps(Caps& caps) {
    return ::syscall(SYS_capset, &caps.header, caps.data) == 0;
}

bool setThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid report no error: the id took when asking again gives it back.
bool setFsUid(uid_t uid) {
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool setFsGid(gid_t gid) {
    ::setfsgid(gid);
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

constexpr unsigned sysResourceBit = 1u << (CAP_SYS_RESOURCE % 32);
constexpr int sysResourceWord = CAP_SYS_RESOURCE / 32;

}  // namespace

Result<CustomerFsRights> CustomerFsRights::take(uid_t uid, gid_t gid) {
    if (uid == 0) return fail("act as uid 0: root refused", ErrorCode::invalidInput);
    CustomerFsRights rights;
    Caps caps;
    int count = static_cast<int>(::syscall(SYS_getgroups, 0, nullptr));
    rights.groups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (count < 0 || ::syscall(SYS_getgroups, count, rights.groups_.data()) != count ||
        !readCaps(caps)) {
        return failf("act as uid {}: {}", uid, std::strerror(errno));
    }
    rights.uid_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    rights.gid_ = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    rights.effective_[0] = caps.data[0].effective;
    rights.effective_[1] = caps.data[1].effective;
    rights.active_ = true;
    // From here on the destructor puts back whatever was changed. The new file-system user drops
    // the file capabilities (overriding permissions, changing owners); the quota exemption goes
    // by hand, from the sets as they stand then.
    if (!setThreadGroups({}) || !setFsGid(gid) || !setFsUid(uid) || !readCaps(caps)) {
        return failf("act as uid {}: {}", uid, std::strerror(errno));
    }
    caps.data[sysResourceWord].effective &= ~sysResourceBit;
    if (!writeCaps(caps)) return failf("act as uid {}: {}", uid, std::strerror(errno));
    return rights;
}

CustomerFsRights::CustomerFsRights(CustomerFsRights&& other) noexcept
    : active_(std::exchange(other.active_, false)),
      uid_(other.uid_),
      gid_(other.gid_),
      groups_(std::move(other.groups_)),
      effective_{other.effective_[0], other.effective_[1]} {}

bool CustomerFsRights::restore() {
    Caps caps;
    if (!readCaps(caps)) return false;
    caps.data[0].effective = effective_[0];
    caps.data[1].effective = effective_[1];
    // The file-system capabilities come back with the file-system user root, the others by capset.
    return setFsUid(uid_) && setFsGid(gid_) && setThreadGroups(groups_) && writeCaps(caps);
}

CustomerFsRights::~CustomerFsRights() {
    if (!active_ || restore()) return;
    logError("cannot give a thread its own rights back", {{"error", std::strerror(errno)}});
    std::abort();
}

}  // namespace tamrel::fs
