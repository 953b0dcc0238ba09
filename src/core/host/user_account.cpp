/*
 * Fetches one account by name from the password database and keeps an absent name apart from a
 * failed lookup.
 */
#include "core/host/user_account.hpp"

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tamrel::host {

Result<UserAccount> lookupUserAccount(const std::string& name) {
    std::vector<char> buf(4096);
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        int rc = ::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // getpwnam_r returns its error number instead of setting errno; zero with a null result
        // means there is no such user.
        if (rc != 0) return failf("getpwnam {}: {}", name, std::strerror(rc));
        if (result == nullptr) return fail("unknown user " + name, ErrorCode::notFound);
        // The home is copied into a string because entry.pw_dir points into buf, which ends with
        // this call.
        return UserAccount{.name = name,
                           .uid = entry.pw_uid,
                           .gid = entry.pw_gid,
                           .home = entry.pw_dir != nullptr ? entry.pw_dir : ""};
    }
}

}  // namespace tamrel::host
