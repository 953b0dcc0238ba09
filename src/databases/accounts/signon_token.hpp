#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::databases {

// The body of a sign-on token's write: the token and the login data the phpMyAdmin sign-on page
// reads for it.
struct SignonTokenRequest {
    std::string token;
    std::string data;

    static constexpr auto fields() {
        using R = SignonTokenRequest;
        return std::tuple{requiredField("token", &R::token), requiredField("data", &R::data)};
    }
};

// Sign-on tokens: 40 lower-case hex digits.
bool isSignonToken(std::string_view token);

// Where the phpMyAdmin sign-on page reads the login data of a token: "<dir>/pma_signon_<token>".
std::string signonTokenPath(std::string_view token, std::string_view dir = "/tmp");

// Writes the request's data as the file of its token in `dir`, owned by root with the group
// www-data (root's group on a host without it) and mode 0640. The file is made anew under a
// fresh name of its own and renamed into place: whatever another user left at the path in a
// world-writable directory (a file of theirs, a link) is replaced, never written through, and no
// one else can read the data at any time. Refused with 400 "invalid token format" when the
// token is no sign-on token (nothing written), and with 500, the write error's text and
// "Token-Datei konnte nicht geschrieben werden" when the write fails (logged).
Outcome<> storeSignonToken(const SignonTokenRequest& request, std::string_view dir = "/tmp");

}  // namespace tamrel::databases
