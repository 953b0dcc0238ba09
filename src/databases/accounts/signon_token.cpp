#include "databases/accounts/signon_token.hpp"

#include <algorithm>
#include <tuple>

#include "core/fs/write_file.hpp"
#include "core/host/group_id.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "databases/database_handler.hpp"

namespace tamrel::databases {

namespace {

struct SignonTokenRequest {
    std::string token;
    std::string data;

    static constexpr auto fields() {
        using R = SignonTokenRequest;
        return std::tuple{requiredField("token", &R::token), requiredField("data", &R::data)};
    }
};

}  // namespace

bool isSignonToken(std::string_view token) {
    return token.size() == 40 && std::ranges::all_of(token, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string signonTokenPath(std::string_view token) {
    return "/tmp/pma_signon_" + std::string(token);
}

Result<void> writeSignonTokenFile(std::string_view token, std::string_view data) {
    return fs::writeFile(signonTokenPath(token), data,
                         {.mode = 0640, .owner = 0, .group = host::groupId("www-data")});
}

void DatabaseHandler::WriteSignonToken(http::Context& ctx) const {
    auto req = ctx.bindJson<SignonTokenRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    if (!isSignonToken(req->token)) {
        return ctx.envelope(400, nullptr, "invalid token format", "Ungültiges Token-Format");
    }
    if (auto written = writeSignonTokenFile(req->token, req->data); !written) {
        logError("failed to write signon token file",
                 {{"error", written.error()}, {"path", signonTokenPath(req->token)}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Token-Datei konnte nicht geschrieben werden");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::databases
