#pragma once

#include <string>
#include <string_view>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel::runtimes {

// The newest release of a Node.js major in the release server's index (`origin`/dist/index.json,
// newest first): its version text as listed ("v20.18.1"). Failures: "node index: <why>",
// "node index decode: <why>" (also for an index cut off at 8 MiB), "no Node <major> release
// found".
Result<std::string> latestNodeVersion(const std::string& origin, const std::string& major,
                                      const TransferStop& stop);

// The hex digest that a SHASUMS256.txt text lists for `file`, or the empty text.
std::string digestListed(std::string_view shasums, std::string_view file);

// Installs the newest release of `major` as /opt/tamrel/runtimes/node/<major>: the Linux x64
// archive is downloaded under the digest the release directory publishes, unpacked into
// <major>.tmp and swapped in for the earlier tree in one step, which is removed afterwards. Until
// that step the earlier tree stays as it was; a failed step removes what it made. Installations
// of one major run one at a time. Failures: those of latestNodeVersion, "download node: <why>",
// "download node: HTTP <status>", those of extractTarGzStrip, "install node: <why>".
Result<void> installNodeBinary(const std::string& origin, const std::string& major,
                               const TransferStop& stop);

// Removes /opt/tamrel/runtimes/node/<major>, after any installation of that major still running,
// which would otherwise swap its tree in behind the removal. Failure: "remove <dir>: <why>".
Result<void> removeNodeMajor(const std::string& major);

}  // namespace tamrel::runtimes
