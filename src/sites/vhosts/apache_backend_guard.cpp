#include "sites/vhosts/apache_backend_guard.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/apache/apache_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::sites {

std::string apacheBackendGuardText(std::string_view secret) {
    return fmt::format(
        "# Managed by tamrel Sitedesk — included by every Apache backend vhost; root alone reads "
        "it.\n"
        "# Only nginx knows the secret it adds to what it passes on: anything else that reaches "
        "the\n"
        "# backend is refused, whatever visitor address it claims.\n"
        "<If \"%{{HTTP:{0}}} != '{1}'\">\n"
        "    Require all denied\n"
        "</If>\n"
        "# A request reaches PHP-FPM only through its own site's socket, whatever a .htaccess "
        "sets.\n"
        "LuaHookFixups {2} guard\n",
        backendSecretHeader, secret, apache::handlerGuardScript());
}

std::string nginxBackendSecretText(std::string_view secret) {
    return fmt::format(
        "# Managed by tamrel Sitedesk — the Apache backend answers only requests that carry this "
        "secret;\n"
        "# root alone reads it.\n"
        "proxy_set_header {} \"{}\";\n",
        backendSecretHeader, secret);
}

const std::string_view handlerGuardLua =
    R"LUA(-- Managed by tamrel Sitedesk — the handler guard of the Apache backend vhosts.
-- A .htaccess may name any handler (SetHandler, AddHandler, AddType, ForceType, the H, T and P
-- flags of RewriteRule), and every customer's PHP-FPM socket is open to Apache's account: a
-- request may reach PHP-FPM only through the socket of the site whose document root serves it.

local function site_user(r)
  local root = r.document_root or ""
  return root:match("^/var/www/customers/([a-z_][a-z0-9_-]*)/")
      or root:match("^/var/www/customers/([a-z_][a-z0-9_-]*)$")
end

local function is_proxy(target)
  return target ~= nil and string.lower(target):sub(1, 6) == "proxy:"
end

-- Whether `target` (a handler, a type taken as the handler, or a file name rewritten for the
-- proxy) names a backend other than the site's own PHP-FPM socket.
local function foreign(target, user)
  if not is_proxy(target) then return false end
  local owner = string.lower(target):match(
    "^proxy:unix:/run/php/php%d+%.%d+%-fpm%-([a-z_][a-z0-9_-]*)%.sock|fcgi://localhost")
  return owner == nil or owner ~= user
end

-- PHP-FPM takes these two from what it is passed as settings over the pool's own (open_basedir,
-- disable_functions); a .htaccess may set them for its own site's requests.
local pool_overrides = { "PHP_VALUE", "PHP_ADMIN_VALUE" }

-- Whether a .htaccess read for `path` (from the document root down to its directory) holds
-- ProxyFCGISetEnvIf, which sets what PHP-FPM is passed only once the request is on its way there,
-- after this hook. Apache joins a line ending in a backslash with the next before reading it,
-- and reads directive names in any case.
local function sets_fcgi_variables(root, path)
  if root == "" or path:sub(1, #root + 1) ~= root .. "/" then return false end
  local dir = root
  local rest = path:sub(#root + 2)
  while true do
    local file = io.open(dir .. "/.htaccess", "r")
    if file then
      local text = file:read(1048576) or ""
      file:close()
      text = string.lower((text:gsub("\\\r?\n", "")))
      if text:find("proxyfcgisetenvif", 1, true) then return true end
    end
    local step = rest:match("^([^/]+)/")
    if step == nil then return false end
    dir = dir .. "/" .. step
    rest = rest:sub(#step + 2)
  end
end

function guard(r)
  local user = site_user(r)
  -- RewriteRule's H and T flags of a .htaccess wait in these notes until the end of this phase.
  if foreign(r.handler, user) or foreign(r.content_type, user) or foreign(r.filename, user)
      or foreign(r.notes["rewrite-forced-handler"], user)
      or foreign(r.notes["rewrite-forced-mimetype"], user) then
    r:warn("tamrel: refused a handler outside the site's own PHP-FPM socket")
    return 403
  end
  -- What goes to PHP carries nginx's secret no further, not even copied into a variable, and
  -- none of the customer's own settings over its pool's.
  if is_proxy(r.handler) or is_proxy(r.filename) or r.handler == "proxy-server" then
    -- The file's own directories, and the URL's where a rewrite sent the request on as a proxy
    -- target.
    local root = r.document_root or ""
    if sets_fcgi_variables(root, r.filename or "") or sets_fcgi_variables(root, root .. (r.uri or "")) then
      r:warn("tamrel: refused a .htaccess that sets what PHP-FPM is passed (ProxyFCGISetEnvIf)")
      return 403
    end
    for _, name in ipairs(pool_overrides) do
      if r.subprocess_env[name] ~= nil then
        r:warn("tamrel: dropped " .. name .. ", which a .htaccess may not set")
        r.subprocess_env[name] = nil
      end
    end
    local secret = r.headers_in["X-Tamrel-Backend"]
    if secret ~= nil and secret ~= "" then
      for name, value in pairs(r:subprocess_env_table()) do
        if string.find(value, secret, 1, true) then r.subprocess_env[name] = nil end
      end
    end
    r.headers_in["X-Tamrel-Backend"] = nil
  end
  return apache2.DECLINED
end
)LUA";

std::string backendSecretIn(std::string_view text) {
    static const RE2 line(R"re(\nproxy_set_header X-Tamrel-Backend "([0-9a-f]{64})";\n)re");
    std::string secret;
    if (!RE2::PartialMatch(text, line, &secret)) return "";
    return secret;
}

namespace {

// True when the file changed.
Result<bool> writeWhenDifferent(const char* path, std::string_view text, mode_t mode) {
    auto current = fs::readFile(path);
    if (current && *current == text) return false;
    if (auto written = fs::writeFile(path, text, {.mode = mode}); !written) {
        return std::unexpected(written.error());
    }
    return true;
}

}  // namespace

Result<bool> ensureApacheBackendGuard() {
    std::string secret =
        backendSecretIn(fs::readFile(nginx::apacheBackendSecretConf()).value_or(""));
    if (secret.empty()) secret = text::randomHex(32);
    bool changed = false;
    for (auto [path, text, mode] :
         {std::tuple{apache::handlerGuardScript(), std::string(handlerGuardLua), mode_t{0644}},
          std::tuple{apache::backendGuardConf(), apacheBackendGuardText(secret), mode_t{0600}},
          std::tuple{nginx::apacheBackendSecretConf(), nginxBackendSecretText(secret),
                     mode_t{0600}}}) {
        auto wrote = writeWhenDifferent(path, text, mode);
        if (!wrote) return std::unexpected(wrote.error());
        changed |= *wrote;
    }
    return changed;
}

}  // namespace tamrel::sites
