/*
 * Rewrites a copied .env as one text in memory. rewriteStagingEnv gives editCustomerFile a
 * function from the old text to the new one; in it the database values pass through envValueQuoted
 * and replaceEnvKey, and the domain swap then runs over the result.
 */
#include "staging/site/staging_env.hpp"

#include <re2/re2.h>

#include "core/log/log.hpp"
#include "core/text/replace_all.hpp"
#include "staging/home/customer_file_edit.hpp"
#include "staging/home/staging_checks.hpp"

namespace tamrel::staging {

std::optional<std::string> envValueQuoted(std::string_view value) {
    // The length 3 is given because the literal contains a NUL, at which a view built from the
    // bare pointer would end after two characters.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        return std::nullopt;
    }
    const bool plain = !value.empty() && value.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789._-/:@+,") == std::string_view::npos;
    if (plain) return std::string(value);
    // An empty value is not plain and becomes ''.
    if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
    std::string quoted = "\"";
    // For example, it's $5 becomes "it's \$5".
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string replaceEnvKey(std::string text, std::string_view key, std::string_view value) {
    // With (?m) the anchors work per line, so "# DB_DATABASE=x" does not match and stays.
    // QuoteMeta makes the key match literally.
    const RE2 line("(?m)^(" + RE2::QuoteMeta(key) + R"()\s*=.*$)");
    std::string replacement = std::string(key) + "=" + std::string(value);
    // RE2 reads backslashes in the rewrite text: each one of the value is doubled to stand as
    // itself.
    RE2::GlobalReplace(&text, line, text::replaceAll(replacement, "\\", "\\\\"));
    return text;
}

void rewriteStagingEnv(std::string_view user, const std::string& stagingPath,
                       const std::vector<StagingDB>& entries, std::string_view prodDomain,
                       std::string_view stagingDomain) {
    auto edited = editCustomerFile(
        stagingHome(user), stagingPath, ".env",
        [&](std::string text) -> std::optional<std::string> {
            if (!entries.empty()) {
                const StagingDB& first = entries.front();
                for (auto [key, value] : {std::pair{"DB_DATABASE", &first.stagingName},
                                          std::pair{"DB_USERNAME", &first.stagingUser},
                                          std::pair{"DB_PASSWORD", &first.stagingPass}}) {
                    // A value that cannot be quoted leaves its old line in place while the other
                    // keys are still set.
                    if (auto quoted = envValueQuoted(*value)) {
                        text = replaceEnvKey(std::move(text), key, *quoted);
                    }
                }
            }
            if (!prodDomain.empty() && !stagingDomain.empty()) {
                text = text::replaceAll(std::move(text), prodDomain, stagingDomain);
            }
            return text;
        });
    if (!edited) logDebug("staging: .env left alone", {{"error", edited.error()}});
}

}  // namespace tamrel::staging
