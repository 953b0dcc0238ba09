/*
 * Reads and changes single values of a Joomla configuration.php as text, without running PHP. A
 * value is first made a PHP literal by phpSingleQuoted, then put in place by setJoomlaValue, with
 * editCustomerFile doing the reading and writing around it. Database name and account are read
 * through joomla::parseJoomlaConfig instead.
 */
#include "staging/joomla/joomla_staging_config.hpp"

#include <re2/re2.h>

#include "core/log/log.hpp"
#include "core/text/replace_all.hpp"
#include "joomla/site/joomla_config.hpp"
#include "staging/home/customer_file_edit.hpp"

namespace tamrel::staging {

std::optional<std::string> phpSingleQuoted(std::string_view value) {
    // The length 3 is given because the set contains a NUL, at which a plain string literal would
    // end after two characters.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string quoted = "'";
    for (char c : value) {
        // For example, it's becomes 'it\'s'.
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::optional<std::string> setJoomlaValue(std::string text, std::string_view key,
                                          std::string_view quotedValue) {
    // Group 1 keeps everything up to the opening quote. The value part takes a backslash together
    // with the character after it, so the escaped quote in 'it\'s' does not end the match. The key
    // must be followed by spaces or "=", so "db" does not match "$dbprefix".
    const RE2 assignment(R"((\$)" + RE2::QuoteMeta(key) + R"(\s*=\s*)'(?:[^'\\]|\\.)*')");
    // The rewrite text reads backslashes: each one of the value is doubled to stand as itself.
    const std::string rewrite = "\\1" + text::replaceAll(std::string(quotedValue), "\\", "\\\\");
    if (RE2::GlobalReplace(&text, assignment, rewrite) == 0) return std::nullopt;
    return text;
}

Result<AppDatabase> joomlaDatabaseOf(const joomla::JoomlaSite& site) {
    auto config = joomla::parseJoomlaConfig(site);
    if (!config) return std::unexpected(config.error());
    AppDatabase db{
        .name = config->db(), .user = config->value("user"), .password = config->value("password")};
    // Only the name is required here; an empty user passes, and cloneJoomlaStaging tests for it
    // before granting.
    if (db.name.empty()) return fail("no $db in configuration.php");
    return db;
}

void setJoomlaOffline(const joomla::JoomlaSite& site, bool offline) {
    // When no quoted $offline exists, setJoomlaValue gives nothing and editCustomerFile reports
    // success with the file untouched, so that case is not logged.
    auto edited = editCustomerFile(site.home, site.dir, "configuration.php", [&](std::string text) {
        return setJoomlaValue(std::move(text), "offline", offline ? "'1'" : "'0'");
    });
    if (!edited) logDebug("joomla staging: offline switch skipped", {{"error", edited.error()}});
}

}  // namespace tamrel::staging
