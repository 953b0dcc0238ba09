#include <tuple>

#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/users/joomla_user_accounts.hpp"

namespace tamrel::joomla {

namespace {

struct JoomlaResetPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string adminUsername;
    static constexpr auto fields() {
        using R = JoomlaResetPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          field("admin_username", &R::adminUsername)};
    }
};

struct JoomlaCreateUserRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string name;
    std::string username;
    std::string email;
    std::string password;
    long long groupId = 0;
    static constexpr auto fields() {
        using R = JoomlaCreateUserRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("name", &R::name),
                          requiredField("username", &R::username),
                          requiredField("email", &R::email).email(),
                          requiredField("password", &R::password).password(),
                          field("group_id", &R::groupId)};
    }
};

struct JoomlaUserIdRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long userId = 0;
    static constexpr auto fields() {
        using R = JoomlaUserIdRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("user_id", &R::userId)};
    }
};

struct JoomlaUserPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long userId = 0;
    std::string password;
    static constexpr auto fields() {
        using R = JoomlaUserPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("user_id", &R::userId),
                          requiredField("password", &R::password).password()};
    }
};

JoomlaDetailsRequest whereOfUser(const auto& req) {
    return {.linuxUsername = req.linuxUsername,
            .documentRoot = req.documentRoot,
            .joomlaPath = req.joomlaPath};
}

}  // namespace

void JoomlaHandler::ResetAdminPassword(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaResetPasswordRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOfUser(*req));
    if (!site) return;
    auto reset = resetJoomlaAdminPassword(*site, req->adminUsername);
    if (!reset) return answerRefusal(ctx, reset.error());
    ctx.envelope(200, toJson(*reset), nullptr, "Passwort zurückgesetzt");
}

void JoomlaHandler::ListUsers(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto users = listJoomlaUsers(*site);
    if (!users) return answerRefusal(ctx, users.error());
    Json list = nullptr;  // no users: null, as the panel knows it
    for (const JoomlaUserRow& user : *users) list.push_back(toJson(user));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void JoomlaHandler::CreateUser(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaCreateUserRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOfUser(*req));
    if (!site) return;
    auto created = createJoomlaUser(*site, {.name = req->name,
                                            .username = req->username,
                                            .email = req->email,
                                            .password = req->password,
                                            .groupId = req->groupId});
    if (!created) return answerRefusal(ctx, created.error());
    ctx.envelope(201, toJson(*created), nullptr, "Joomla-Benutzer erstellt");
}

void JoomlaHandler::DeleteUser(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaUserIdRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOfUser(*req));
    if (!site) return;
    if (auto deleted = deleteJoomlaUser(*site, req->userId); !deleted) {
        return answerRefusal(ctx, deleted.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Joomla-Benutzer gelöscht");
}

void JoomlaHandler::UpdateUserPassword(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaUserPasswordRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOfUser(*req));
    if (!site) return;
    if (auto set = setJoomlaUserPassword(*site, req->userId, req->password); !set) {
        return answerRefusal(ctx, set.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Passwort aktualisiert");
}

}  // namespace tamrel::joomla
