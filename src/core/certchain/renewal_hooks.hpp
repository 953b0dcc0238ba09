#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

// The hook commands a renewal file gives certbot's manual plugin, which certbot runs as root
// through a shell at every renewal of the lineage.
struct ManualRenewalHook {
    std::string key;      // "manual_auth_hook" or "manual_cleanup_hook"
    std::string command;  // the value, without the quotes certbot may put around it
};
std::vector<ManualRenewalHook> manualRenewalHooks(std::string_view renewalText);

// The program a hook command starts: its first word.
std::string hookProgram(std::string_view command);

// True when no one but root can create, replace or change what `path` names: every directory on
// the way belongs to root and is writable by root alone (a sticky directory such as /tmp does
// not count: anyone may take a free name in it), and the entry itself, when it exists, belongs to
// root and is not writable by group or others. A link on the way must belong to root, and its
// target passes the same test. A missing entry in such a directory passes: only root can make
// it. A relative path fails.
bool isRootOnlyPath(const std::string& path);

// The program of the first manual hook of a renewal text that does not lie on a root-only path;
// nothing when every hook does (or there is none).
std::optional<std::string> replaceableManualHook(std::string_view renewalText);

// The renewal text without its manual hook lines whose program lay in one of the temporary
// "acme-dns-hooks-*" directories earlier versions of the agent removed after the request;
// nothing when it has no such line.
std::optional<std::string> dropTemporaryHookLines(std::string_view renewalText);

// Start-up: takes those hook lines out of every renewal file, so that no renewal, scheduled or
// forced, runs as root a script that any local user could have put at the freed path. Such a
// lineage cannot renew until its wildcard certificate is obtained again (the hooks' API key was
// only in the removed directory). Failures are logged, never returned.
void cleanupTemporaryRenewalHooks();

}  // namespace tamrel
