/*
 * Launches the Python fake as a background shell job and polls it over HTTP, so the caller gets an
 * endpoint that already takes requests.
 */
#include "support/s3_fake.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/wait/wait_until.hpp"
#include "host_paths.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

std::string startS3Fake(const std::string& root) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(root);
    int port = freePort();
    shell(fmt::format("/usr/bin/python3 {}/tests/support/s3_fake.py {} {} >{}.log 2>&1 &",
                      sourceDirPath, port, root, root));
    std::string endpoint = fmt::format("http://127.0.0.1:{}", port);
    // curl runs without -f, so an error status such as 403 still counts as an answer; a refused
    // connection does not.
    bool up = wait::until(30s, [&] {
        return runShell(fmt::format("curl -s -o /dev/null {}/", endpoint)).status == 0;
    });
    if (!up) throw std::runtime_error("the S3 fake on " + endpoint + " never answered");
    return endpoint;
}

}  // namespace tamrel::test
