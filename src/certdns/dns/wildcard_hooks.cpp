#include "certdns/dns/wildcard_hooks.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "certdns/certs/acme_dir.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/certchain/renewal_files.hpp"
#include "core/certchain/renewal_hooks.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

constexpr std::string_view randomSuffix = "XXXXXX";

// The hook directory a hook program of a renewal file lies in, when it is one of `hooksDir`.
std::string hookDirOf(const std::string& program, const std::string& hooksDir) {
    std::string dir = fs::parentDir(program);
    return fs::parentDir(dir) == hooksDir ? dir : std::string();
}

std::vector<std::string> hookDirsNamedIn(std::string_view renewalText,
                                         const std::string& hooksDir) {
    std::vector<std::string> dirs;
    for (const ManualRenewalHook& hook : manualRenewalHooks(renewalText)) {
        std::string dir = hookDirOf(hookProgram(hook.command), hooksDir);
        if (!dir.empty()) dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::set<std::string> hookDirsInUse(const std::string& hooksDir) {
    std::set<std::string> used;
    for (const std::string& path : renewalFilePaths()) {
        auto text = fs::readFile(path);
        if (!text) continue;
        for (std::string& dir : hookDirsNamedIn(*text, hooksDir)) used.insert(std::move(dir));
    }
    return used;
}

void removeHookDir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) logWarn("wildcard hook directory not removed", {{"dir", dir}, {"error", ec.message()}});
}

}  // namespace

Result<std::string> makeWildcardHookDir(std::string_view domain, const std::string& hooksDir) {
    if (auto tree = ensureRootOnlyDir(hooksDir); !tree) return std::unexpected(tree.error());
    std::string path = fmt::format("{}/{}-{}", hooksDir, text::toLowerAscii(domain), randomSuffix);
    if (::mkdtemp(path.data()) == nullptr) {
        return failf("create {}: {}", path, std::strerror(errno));
    }
    return path;
}

// The domain and its wildcard are validated at the same record name and certbot asks the
// authority to check both only after both auth hooks ran, so the auth hook keeps every value of
// the run in the record set rather than replacing the first with the second. The values of one
// run are kept in the directory: the run's first challenge starts the list afresh, the cleanup
// removes it with the record. The address, the zone and the directory stand in single quotes
// (they hold none); curl reads the key from the header file.
std::string wildcardHookScript(const std::string& url, const std::string& zone,
                               const std::string& dir, bool auth) {
    const std::string call = "curl -s -X PATCH '" + url + "/api/v1/servers/localhost/zones/" +
                             zone + "' -H 'Content-Type: application/json' -H @'" + dir +
                             "/api-key.header' --data-binary \"$body\" >/dev/null\n";
    const std::string values = "values='" + dir + "/challenge-values'\n";
    if (!auth) {
        return "#!/bin/bash\n"
               "# Removes the DNS-01 challenge record again.\n"
               "record=\"_acme-challenge.${CERTBOT_DOMAIN}.\"\n" +
               values +
               R"(body="{\"rrsets\":[{\"name\":\"$record\",\"type\":\"TXT\",\"ttl\":60,)"
               R"(\"changetype\":\"DELETE\",\"records\":[]}]}")"
               "\n" +
               call + "rm -f \"$values\"\n";
    }
    return "#!/bin/bash\n"
           "# Sets the DNS-01 challenge record of the name certbot validates.\n"
           "record=\"_acme-challenge.${CERTBOT_DOMAIN}.\"\n" +
           values +
           "IFS=, read -ra names <<<\"$CERTBOT_ALL_DOMAINS\"\n"
           "if [ \"${CERTBOT_REMAINING_CHALLENGES:-0}\" -ge $(( ${#names[@]} - 1 )) ]; then\n"
           "    : >\"$values\"\n"
           "fi\n"
           "printf '%s %s\\n' \"$record\" \"$CERTBOT_VALIDATION\" >>\"$values\"\n"
           "records=\n"
           "while read -r name value; do\n"
           "    [ \"$name\" = \"$record\" ] || continue\n"
           R"(    records="${records:+$records,}{\"content\":\"\\\"$value\\\"\",\"disabled\":false}")"
           "\n"
           "done <\"$values\"\n"
           R"(body="{\"rrsets\":[{\"name\":\"$record\",\"type\":\"TXT\",\"ttl\":60,)"
           R"(\"changetype\":\"REPLACE\",\"records\":[$records]}]}")"
           "\n" +
           call +
           "# Gives the record time to reach the name servers (DNS propagation).\n"
           "sleep 10\n";
}

std::vector<std::string> hookDirsOfLineage(std::string_view certName) {
    auto text = fs::readFile(fmt::format("{}/{}.conf", letsencrypt::renewalDir(), certName));
    return text ? hookDirsNamedIn(*text, agentpaths::acmeHooksDir()) : std::vector<std::string>{};
}

void removeHookDirsNoLongerNamed(const std::vector<std::string>& dirs,
                                 const std::string& hooksDir) {
    if (dirs.empty()) return;
    const std::set<std::string> used = hookDirsInUse(hooksDir);
    for (const std::string& dir : dirs) {
        if (!used.contains(dir)) removeHookDir(dir);
    }
}

void removeUnnamedHookDirsOf(std::string_view domain, const std::string& hooksDir) {
    const std::string prefix = text::toLowerAscii(domain) + "-";
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(hooksDir, ec)) {
        const std::string name = entry.path().filename().string();
        // "<domain>-" and the six random characters: no other domain's directory has this form.
        if (name.size() == prefix.size() + randomSuffix.size() && name.starts_with(prefix)) {
            dirs.push_back(entry.path().string());
        }
    }
    removeHookDirsNoLongerNamed(dirs, hooksDir);
}

}  // namespace tamrel::certdns
