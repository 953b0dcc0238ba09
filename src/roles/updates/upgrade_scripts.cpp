#include "roles/updates/upgrade_scripts.hpp"

#include <fmt/format.h>

#include "core/config/agent_paths.hpp"
#include "roles/agent_env.hpp"

namespace tamrel::roles {

namespace {

// One repository that does not answer must not block the run: apt still refreshes every
// repository that answered, and the install below reports a real error when the panel packages
// cannot be resolved.
std::string aptUpdateStep(std::string_view prefix) {
    return fmt::format(
        "echo \"{0}apt-get update\"\n"
        "if ! apt-get update -qq --allow-releaseinfo-change; then\n"
        "    echo \"{0}apt-get update had errors (continuing with whatever repos succeeded)\"\n"
        "fi\n",
        prefix);
}

std::string scriptHead(std::string_view prefix) {
    return fmt::format(
        "#!/bin/bash\n"
        "set -e\n"
        "trap 'echo \"{}FAILED (exit code $?)\"' ERR\n",
        prefix);
}

}  // namespace

std::string upgradeScript(std::string_view scriptPath) {
    constexpr std::string_view prefix = "[upgrade] ";
    return scriptHead(prefix) +
           "sleep 3\n"
           "export DEBIAN_FRONTEND=noninteractive\n"
           "echo \"[upgrade] dpkg --configure -a\"\n"
           "dpkg --configure -a || true\n" +
           aptUpdateStep(prefix) +
           fmt::format(
               "echo \"[upgrade] installing tamrel-sitedesk + tamrel-agent\"\n"
               "apt-get install -y -qq -o Dpkg::Options::=--force-confold tamrel-sitedesk "
               "tamrel-agent 2>&1\n"
               "echo \"[upgrade] complete\"\n"
               "rm -f {}\n",
               scriptPath);
}

std::string versionAlignScript(std::string_view version, std::string_view scriptPath) {
    constexpr std::string_view prefix = "[align] ";
    return scriptHead(prefix) +
           "sleep 3\n"
           "export DEBIAN_FRONTEND=noninteractive\n"
           "echo \"[align] dpkg --configure -a\"\n"
           "dpkg --configure -a || true\n" +
           aptUpdateStep(prefix) +
           // dpkg --configure -a configures unpacked packages but leaves the unmet dependencies
           // of a partial upgrade; when -f cannot heal them, the install below says why.
           fmt::format(
               "echo \"[align] apt-get -f install (heal broken deps)\"\n"
               "apt-get install -f -y -qq -o Dpkg::Options::=--force-confold || true\n"
               "echo \"[align] apt-get install --allow-downgrades tamrel-sitedesk={0} "
               "tamrel-agent={0}\"\n"
               "apt-get install -y -qq -o Dpkg::Options::=--force-confold --allow-downgrades "
               "tamrel-sitedesk={0} tamrel-agent={0}\n"
               "echo \"[align] complete\"\n"
               "rm -f {1}\n",
               version, scriptPath);
}

std::string phpPatchScript(std::string_view branch, std::string_view scriptPath,
                           std::string_view agentPort) {
    constexpr std::string_view prefix = "[phppatch] ";
    // Only packages with a newer candidate are named: a transitional package the repository
    // dropped from its index would make apt-get refuse the whole install. The token is read
    // from the file, which is not sourced (other values in it hold unquoted blanks), and reaches
    // curl on its standard input, never on its command line.
    return scriptHead(prefix) + "export DEBIAN_FRONTEND=noninteractive\n" + aptUpdateStep(prefix) +
           fmt::format(
               "packages=$(apt list --upgradable 2>/dev/null | grep -E '^php{0}[.-]' | cut -d/ "
               "-f1 | tr '\\n' ' ' || true)\n"
               "packages=${{packages% }}\n"
               "if [ -z \"$packages\" ]; then\n"
               "    echo \"[phppatch] complete (nothing to upgrade for php{0} — apt has no newer "
               "candidate right now)\"\n"
               "    rm -f {1}\n"
               "    exit 0\n"
               "fi\n"
               "echo \"[phppatch] apt-get install --only-upgrade: $packages\"\n"
               "apt-get install -y -qq --only-upgrade -o Dpkg::Options::=--force-confold "
               "$packages\n"
               "echo \"[phppatch] reloading PHP-FPM for {0}\"\n"
               "if [ -f {2} ]; then\n"
               "    token=$(grep -m1 '^AGENT_TOKEN=' {2} | cut -d= -f2- || true)\n"
               "    if ! printf 'Authorization: Bearer %s\\n' \"$token\" | curl -sfk "
               "--max-time 60 -o /dev/null -H @- -X POST "
               "\"https://127.0.0.1:{3}/api/v1/opcache/{0}/reset\"; then\n"
               "        echo \"[phppatch] fpm reload call failed (packages are patched, pools "
               "will pick it up on their own next restart)\"\n"
               "    fi\n"
               "fi\n"
               "echo \"[phppatch] complete\"\n"
               "rm -f {1}\n",
               branch, scriptPath, agentpaths::agentEnv(), agentPort);
}

}  // namespace tamrel::roles
