#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Installs lftp with apt-get when it is not on the search path, bound to `stop`. Failure:
// "install lftp: <error>: <apt-get's output>".
Result<void> ensureLftp(std::stop_token stop);

// Runs lftp with the script, the password only in lftp's environment (LFTP_PASSWORD, read by
// "open --env-password"): never in the script, the argument list, a log line or the error. The
// run ends when `stop` is requested. A script with a control character is refused unrun, since
// a line break ends a command even inside quotes. Failure: "lftp: <error>: <lftp's output>".
Result<void> runLftpScript(std::stop_token stop, std::string_view password,
                           const std::string& script);

// Like runLftpScript, and returns what lftp wrote to standard output, untrimmed.
Result<std::string> runLftpCapture(std::stop_token stop, std::string_view password,
                                   const std::string& script);

}  // namespace tamrel::backup
