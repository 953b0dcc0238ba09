/*
 * Tells whether the password database has an entry for a text, taken first as a user name and
 * then, if it is all digits, as a uid. Both lookups share one helper that owns the buffer and the
 * retry.
 */
#include "core/host/linux_user.hpp"

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

namespace tamrel::host {

namespace {

// Runs one reentrant password-database lookup, growing the buffer while it is too small.
template <class Lookup>
bool found(Lookup lookup) {
    std::vector<char> buf(4096);
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        int rc = lookup(&entry, buf.data(), buf.size(), &result);
        // The buffer doubles from 4 KiB to at most 1 MiB; ERANGE at that size, like every other
        // error, counts as not found.
        if (rc == ERANGE && buf.size() < (size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return rc == 0 && result != nullptr;
    }
}

}  // namespace

bool linuxUserExists(const std::string& name) {
    if (name.empty()) return false;
    if (found([&](passwd* e, char* b, size_t n, passwd** r) {
            return ::getpwnam_r(name.c_str(), e, b, n, r);
        })) {
        return true;
    }
    if (!std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), uid);
    // A number too large for uid_t, such as 99999999999, fails here instead of wrapping round to
    // some other uid.
    if (ec != std::errc() || end != name.data() + name.size()) return false;
    return found(
        [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); });
}

}  // namespace tamrel::host
