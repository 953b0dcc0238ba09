#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// The values read from an installation's configuration.php: "sitename", "db", "user",
// "password", "dbprefix", "host", "offline" and "secret", each present only when its assignment
// was found; value() of a missing key is empty.
class JoomlaConfig {
  public:
    std::map<std::string, std::string, std::less<>> values;

    std::string value(std::string_view key) const;
    // The database name and the table prefix, both checked against the identifier pattern.
    std::string db() const { return value("db"); }
    std::string prefix() const { return value("dbprefix"); }
};

// The values of a configuration.php text: for each key the first assignment
// "$<key> = '<value>'" (the value between single quotes read as PHP reads it: a doubled
// backslash and a backslash before a quote stand for one character; "offline" also unquoted),
// each looked for independently. A non-empty "db" or "dbprefix" outside
// "^[a-zA-Z0-9_]+$" fails with "invalid $db value in configuration.php" or
// "invalid $dbprefix value in configuration.php".
Result<JoomlaConfig> parseJoomlaConfigText(std::string_view text);

// parseJoomlaConfigText of the installation's configuration.php, read beneath the home with a
// bound (readJoomlaFile). A read failure gives "cannot read configuration.php: <why>".
Result<JoomlaConfig> parseJoomlaConfig(const JoomlaSite& site);

// parseJoomlaConfig as the routes answer its failure: 500 with the error's text and
// "configuration.php konnte nicht gelesen werden".
Outcome<JoomlaConfig> joomlaConfigOrRefusal(const JoomlaSite& site);

// The version a Joomla tree's version file states: MAJOR_VERSION, MINOR_VERSION and
// PATCH_VERSION constants joined by dots, else the $RELEASE value, else "unknown".
std::string joomlaVersionFromText(std::string_view text);

// joomlaVersionFromText of libraries/src/Version.php, or of libraries/cms/version/version.php
// when that cannot be read; "unknown" when neither can. Never fails.
std::string getJoomlaVersion(const JoomlaSite& site);

// The value of "$live_site = '…'" in a configuration.php text, empty when absent.
std::string joomlaLiveSite(std::string_view text);

}  // namespace tamrel::joomla
