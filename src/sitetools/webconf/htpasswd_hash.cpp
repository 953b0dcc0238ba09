/*
 * Makes the bcrypt hash for a password file line through libcrypt. The inner function checks and
 * hashes, the outer one puts a context before its error.
 */
#include "sitetools/webconf/htpasswd_hash.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tamrel::sitetools {

namespace {

Result<std::string> bcrypt(std::string_view password) {
    if (password.size() > 72) return fail("bcrypt: password length exceeds 72 bytes");
    if (password.find('\0') != std::string_view::npos) {
        return fail("bcrypt: password contains a NUL byte");
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 10 means 2^10 = 1024 rounds. With no random bytes passed in, the library draws the salt
    // from the system.
    if (crypt_gensalt_rn("$2y$", 10, nullptr, 0, setting, sizeof setting) == nullptr) {
        return failf("bcrypt: salt: {}", std::strerror(errno));
    }
    // About 32 KiB: too large for the stack of a request task.
    auto data = std::make_unique<crypt_data>();
    // crypt_rn needs a terminating NUL, which a string_view does not promise.
    const std::string phrase(password);
    const char* hash = crypt_rn(phrase.c_str(), setting, data.get(), sizeof *data);
    // libcrypt can also report failure by a string that begins with "*", which no valid hash does.
    if (hash == nullptr || hash[0] == '*') return failf("bcrypt: {}", std::strerror(errno));
    // The hash lies inside `data`, so it must be copied before that is freed.
    return std::string(hash);
}

}  // namespace

Result<std::string> bcryptHTPasswd(std::string_view password) {
    auto hash = bcrypt(password);
    if (!hash) return wrap("bcrypt hash", hash.error());
    return hash;
}

}  // namespace tamrel::sitetools
