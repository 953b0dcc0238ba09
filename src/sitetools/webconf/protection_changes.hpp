#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/webconf/protected_path.hpp"

namespace tamrel::sitetools {

// One login of a protected directory.
struct HtpasswdUser {
    std::string Username;
    std::string Password;
    static constexpr auto fields() {
        return std::tuple{field("username", &HtpasswdUser::Username),
                          field("password", &HtpasswdUser::Password).password()};
    }
};

struct HtpasswdCreateRequest {
    std::string Username;
    std::string Domain;
    std::string Path;
    std::string Realm;
    std::vector<HtpasswdUser> Users;
    static constexpr auto fields() {
        using R = HtpasswdCreateRequest;
        return std::tuple{
            requiredField("username", &R::Username), requiredField("domain", &R::Domain).domain(),
            requiredField("path", &R::Path).path(),
            requiredField("realm", &R::Realm).maxLength(255), requiredField("users", &R::Users)};
    }
};

struct HtpasswdToggleRequest {
    std::string Username;
    std::string Domain;
    std::string Path;
    std::string Realm;
    bool Active = false;
    static constexpr auto fields() {
        using R = HtpasswdToggleRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("domain", &R::Domain).domain(),
                          requiredField("path", &R::Path).path(),
                          field("realm", &R::Realm).maxLength(255), field("active", &R::Active)};
    }
};

// A protection set up, as its route answers it.
struct ProtectionCreated {
    std::string username;
    std::string path;  // normalised
    std::string htpasswdFile;
    std::string snippetPath;
    static constexpr auto fields() {
        using R = ProtectionCreated;
        return std::tuple{field("username", &R::username), field("path", &R::path).path(),
                          field("htpasswd_file", &R::htpasswdFile),
                          field("snippet_path", &R::snippetPath).path()};
    }
};

// The changes of a protected directory. The route has checked the customer name, the logins'
// names, and that the normalised path, realm and domain hold nothing that breaks a directive.

// Writes the password file (bcrypt hashes; an empty list still writes a line nobody can log in
// with), makes the snippet directory (0755 when new) and writes the active snippet, tested and
// reloaded; a refused snippet puts the password file back as it was. Refuses 500 with its own
// message at each step.
Outcome<ProtectionCreated> createProtection(const Config& cfg, const HtpasswdCreateRequest& req,
                                            const ProtectionDirs& dirs = {});

// Removes the password file and the snippet (missing ones are fine) and reloads nginx. Refuses
// 500 with its own message at each step.
Outcome<> removeProtection(const Config& cfg, const std::string& user, const std::string& path,
                           const ProtectionDirs& dirs = {});

// Writes the active snippet again (refused 409 when the password file is gone) or the one-line
// disabled one, tested and reloaded; the password file stays.
Outcome<> toggleProtection(const Config& cfg, const HtpasswdToggleRequest& req,
                           const ProtectionDirs& dirs = {});

}  // namespace tamrel::sitetools
