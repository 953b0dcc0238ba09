#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mailsvc::groupware {

// Purges the Roundcube packages, but only when APT's simulation shows that nothing else would be
// removed and nothing installed or upgraded. True when no Roundcube package is installed or the
// purge ran (its directories then removed too); false when Roundcube was left installed.
bool purgeRoundcube(std::stop_token stop);

// The words of dpkg-query's output that begin with "roundcube", in order.
std::vector<std::string> roundcubePackageNames(std::string_view dpkgOutput);

// Why a purge simulation forbids the purge: a "Purg"/"Remv" line of another package, or any
// "Inst"/"Conf" line. Nothing when the purge may go ahead.
struct PurgeBlock {
    bool installs = false;  // an "Inst" or "Conf" line, else a foreign removal
    std::string package;
};
std::optional<PurgeBlock> purgeSimulationBlock(std::string_view simulation);

}  // namespace tamrel::mailsvc::groupware
