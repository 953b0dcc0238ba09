#pragma once

#include <string>
#include <string_view>

namespace tamrel::http {
class Context;
}

namespace tamrel::backup {

// The user name of the routes under /backup/:username: "server" (the server's own
// repositories), or a customer the agent manages. A customer whose account is gone passes, so
// that its backups can still be listed and restored; root, www-data and the other accounts of the
// system are refused as every other customer route refuses them (answered here).
bool admitBackupUser(http::Context& ctx, const std::string& username, std::string_view webRoot);

}  // namespace tamrel::backup
