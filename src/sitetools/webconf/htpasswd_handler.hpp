#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// HTTP basic authentication on a directory of a customer's site, or on the whole site: a
// password file in the customer's home (password_file.hpp) and a snippet in
// /etc/nginx/htpasswd.d (protected_path.hpp), both named by the hash of the normalised path.
// Every snippet change is tested with nginx and reloaded; a refused change puts the snippet and
// the password file back byte for byte. nginx is tested and reloaded whatever web server is
// configured.
struct HtpasswdHandler {
    const Config* cfg = nullptr;

    // POST /api/v1/htpasswd: writes the password file (bcrypt hashes) and the active snippet;
    // 201 with the normalised path and both file paths.
    void Create(http::Context& ctx) const;
    // DELETE /api/v1/htpasswd: removes both files (missing ones are fine) and reloads nginx.
    void Delete(http::Context& ctx) const;
    // PUT /api/v1/htpasswd/toggle: the active snippet again ("active" true; 409 when the
    // password file is gone) or the one-line disabled snippet; the password file stays.
    void Toggle(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
