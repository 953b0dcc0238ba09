#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::backup {

// The name of one repository inside a target: "_panel" for the panel state, "_node_<id>" for a
// node's state, the customer id for a customer, else "server".
std::string repoSegment(std::uint64_t customerID, bool includePanelState, bool includeNodeState,
                        std::uint64_t nodeServerID);

// "s3:<endpoint>/<bucket>[/<path>]/<segment>": the endpoint less its trailing slashes (the
// default endpoint when that leaves nothing), the path, when sent, less its leading and trailing
// slashes.
std::string s3RepoURL(std::string_view endpoint, std::string_view bucket, std::string_view path,
                      std::string_view segment);

// "sftp:<user>@<host>:<base>/<segment>" with `path` less its trailing slashes as the base, or
// "/backups" when that leaves nothing. The port lives in the SSH client block of the host.
std::string sftpRepoURL(std::string_view host, std::string_view user, std::string_view path,
                        std::string_view segment);

// The S3 endpoint restic is given when the request names none.
inline constexpr std::string_view defaultS3Endpoint = "https://s3.amazonaws.com";

}  // namespace tamrel::backup
