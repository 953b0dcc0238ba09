#pragma once

// The Joomla fake of the sandbox (tests/sandbox/bin/joomla) seen from a test, and the fixture
// installations it serves: what it answers and what each call saw.
#include <string>
#include <vector>

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline constexpr const char* joomlaFakeDir = "/var/tmp/joomla-fake";

// Empties the fake's record and answers. Customers write their calls, so the directory is open
// to all.
inline void resetJoomlaFake() {
    shell(std::string("mkdir -p ") + joomlaFakeDir + " && chmod 1777 " + joomlaFakeDir +
          " && rm -f " + joomlaFakeDir + "/calls.jsonl " + joomlaFakeDir + "/answers.json");
}

// Answers in the fake's format: [{"match": [...], "stdout": ..., "exit": ..., "write": {...}}].
inline void answerJoomla(const Json& answers) {
    shell("cat > " + std::string(joomlaFakeDir) + "/answers.json <<'EOF_ANSWERS'\n" +
          answers.dump() + "\nEOF_ANSWERS");
}

// Every call so far, oldest first: "script", "argv", "cmdline", "stdin", "uid", "cwd", "env".
inline std::vector<Json> joomlaCalls() {
    std::vector<Json> calls;
    std::string text = fs::readFile(std::string(joomlaFakeDir) + "/calls.jsonl").value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        calls.push_back(Json::parse(text.substr(start, end - start)));
    }
    return calls;
}

// A Joomla tree of `user` at `dir`, owned by the customer: the fake command line, a version file
// of 5.2.3 and a configuration.php naming `db`, the account `dbUser` with `dbPassword` and the
// table prefix j_.
inline void makeJoomlaTree(const std::string& user, const std::string& dir, const std::string& db,
                           const std::string& dbUser, const std::string& dbPassword) {
    // Joomla writes a backslash or a quote of a value escaped, as PHP reads it back.
    std::string phpQuoted;
    for (char c : dbPassword) {
        if (c == '\\' || c == '\'') phpQuoted.push_back('\\');
        phpQuoted.push_back(c);
    }
    shell(
        "mkdir -p " + dir + "/cli " + dir + "/libraries/src && cp /run/sandbox/bin/joomla " + dir +
        "/cli/joomla.php && printf '%s\\n' '<?php' 'final class Version {' "
        "'const MAJOR_VERSION = 5;' 'const MINOR_VERSION = 2;' 'const PATCH_VERSION = 3;' '}' > " +
        dir + "/libraries/src/Version.php");
    shell("cat > " + dir + "/configuration.php <<'EOF_CONFIG'\n<?php\nclass JConfig {\n" +
          "\tpublic $offline = false;\n\tpublic $sitename = 'Shop of " + user + "';\n" +
          "\tpublic $host = 'db.elsewhere.test';\n\tpublic $user = '" + dbUser + "';\n" +
          "\tpublic $password = '" + phpQuoted + "';\n\tpublic $db = '" + db + "';\n" +
          "\tpublic $dbprefix = 'j_';\n\tpublic $live_site = 'https://" + user + ".test';\n" +
          "}\nEOF_CONFIG");
    shell("chown -R " + user + ":" + user + " " + dir);
}

}  // namespace tamrel::test
