#pragma once

// The wp-cli fake of the sandbox (tests/sandbox/bin/wp) seen from a test: what it answers and
// what each call saw.
#include <string>
#include <vector>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline constexpr const char* wpFakeDir = "/var/tmp/wp-fake";

// Installs the fake as /usr/local/bin/wp too (the program the agent runs with a customer's PHP)
// and empties its record and answers. Customers write their calls, so the directory is open to all.
inline void resetWPFake() {
    shell(std::string("mkdir -p /usr/local/bin ") + wpFakeDir + " && chmod 1777 " + wpFakeDir +
          " && cp /run/sandbox/bin/wp /usr/local/bin/wp && chmod 755 /usr/local/bin/wp && rm -f " +
          wpFakeDir + "/calls.jsonl " + wpFakeDir + "/answers.json");
}

// Answers in the fake's format: [{"match": [...], "stdout": ..., "exit": ..., "hang": ...}, …].
inline void answerWP(const Json& answers) {
    shell("cat > " + std::string(wpFakeDir) + "/answers.json <<'EOF_ANSWERS'\n" + answers.dump() +
          "\nEOF_ANSWERS");
}

// Every call so far, oldest first: "argv", "stdin", "uid", "cwd", "env", "php".
inline std::vector<Json> wpCalls() {
    std::vector<Json> calls;
    std::string text = fs::readFile(std::string(wpFakeDir) + "/calls.jsonl").value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        calls.push_back(Json::parse(text.substr(start, end - start)));
    }
    return calls;
}

}  // namespace tamrel::test
