/*
 * Checks a sign-on token and writes its login data to the file named after it. The check has to
 * come first, because the token becomes part of the path.
 */
#include "databases/accounts/signon_token.hpp"

#include <algorithm>

#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/log/log.hpp"

namespace tamrel::databases {

bool isSignonToken(std::string_view token) {
    // With only these digits allowed, a token cannot hold a slash or a dot, so the path stays
    // inside the given directory.
    return token.size() == 40 && std::ranges::all_of(token, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string signonTokenPath(std::string_view token, std::string_view dir) {
    return std::string(dir) + "/pma_signon_" + std::string(token);
}

Outcome<> storeSignonToken(const SignonTokenRequest& request, std::string_view dir) {
    if (!isSignonToken(request.token)) {
        return refuse(400, "invalid token format", "Ungültiges Token-Format");
    }
    const std::string path = signonTokenPath(request.token, dir);
    // Mode 0640 lets root read and write, the group read, and others do nothing.
    auto written = fs::writeFile(path, request.data,
                                 {.mode = 0640, .owner = 0, .group = host::groupId("www-data")});
    if (!written) {
        logError("failed to write signon token file", {{"error", written.error()}, {"path", path}});
        return refuse(500, written.error().text(), "Token-Datei konnte nicht geschrieben werden");
    }
    return {};
}

}  // namespace tamrel::databases
