/*
 * Looks up a group's id, retrying with a larger buffer when needed.
 */
#include "core/host/group_id.hpp"

#include <grp.h>

#include <cerrno>
#include <vector>

namespace tamrel::host {

std::optional<gid_t> groupId(const std::string& name) {
    std::vector<char> buf(4096);
    for (;;) {
        group entry{};
        group* result = nullptr;
        int rc = ::getgrnam_r(name.c_str(), &entry, buf.data(), buf.size(), &result);
        if (rc == 0 && result != nullptr) return entry.gr_gid;
        // ERANGE means the buffer was too small; it doubles from 4096 bytes up to 1 MiB.
        if (rc != ERANGE || buf.size() >= (size_t{1} << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tamrel::host
