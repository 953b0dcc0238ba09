/*
 * Hashes passwords for Joomla's user table and makes new random ones, both reporting failure
 * through Result.
 */
#include "joomla/users/joomla_password.hpp"

#include <openssl/rand.h>

#include "core/text/base64.hpp"
#include "sitetools/webconf/htpasswd_hash.hpp"

namespace tamrel::joomla {

Result<std::string> phpBcryptHash(std::string_view password) {
    return sitetools::bcryptHTPasswd(password);
}

Result<std::string> randomJoomlaPassword() {
    // Eighteen is a multiple of three, so base64 gives exactly 24 characters and no "=" that would
    // need removing.
    unsigned char bytes[18];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("random source failed");
    std::string password =
        text::encodeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    for (char& c : password) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return password;
}

}  // namespace tamrel::joomla
