#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::firewall {

// The files of fail2ban's configuration the panel's jail routes read and write: the host's,
// unless a test gives others.
struct Fail2banFiles {
    std::string jailDir = fail2ban::jailDir();
    std::string panelJails = fail2ban::panelJails();
    std::string whitelist = fail2ban::whitelist();
};

// One managed jail as the panel lists it.
struct JailConfig {
    std::string Name;
    bool Enabled = false;
    std::int64_t MaxRetry = 5;
    std::int64_t BanTime = 3600;
    std::int64_t FindTime = 600;
    std::int64_t ActiveBans = 0;
    static constexpr auto fields() {
        using R = JailConfig;
        return std::tuple{field("name", &R::Name),         field("enabled", &R::Enabled),
                          field("maxretry", &R::MaxRetry), field("bantime", &R::BanTime),
                          field("findtime", &R::FindTime), field("active_bans", &R::ActiveBans)};
    }
};

// A change of one jail's switch and limits; absent fields stay as they are in the file.
struct UpdateJailRequest {
    std::optional<bool> Enabled;
    std::optional<std::int64_t> MaxRetry;
    std::optional<std::int64_t> BanTime;
    std::optional<std::int64_t> FindTime;
    static constexpr auto fields() {
        using R = UpdateJailRequest;
        return std::tuple{field("enabled", &R::Enabled), field("maxretry", &R::MaxRetry),
                          field("bantime", &R::BanTime), field("findtime", &R::FindTime)};
    }
};

// The six managed jails in list order, each with the panel's overrides or the defaults; a jail
// the server runs shows as enabled with its number of banned addresses. The status queries run
// at once, so the answer is that of one moment.
std::vector<JailConfig> listManagedJails(const Fail2banFiles& files = {});

// Stores the given fields in the section of `jail` (a managed jail, lower case; the fields
// checked) of the panel jail file, rewritten whole under the file's lock, then reloads fail2ban
// (a fail2ban that does not run tests the files instead; they take effect at its next start).
// Fails with "write fail2ban config: <why>", or, when the reload fails, puts the file back
// (reloading fail2ban on it) and fails with "fail2ban reload: <why>: <what it said>", or when the
// test fails, puts it back and fails with "fail2ban-client -t: <why>: <what it said>".
Result<void> updateJail(const std::string& jail, const UpdateJailRequest& request,
                        const Fail2banFiles& files = {});

// "fail2ban-client set <jail> unbanip <address>" for a managed jail and one checked address.
// Fails with "unban failed: <why> — <what fail2ban-client said>".
Result<void> unbanAddress(const std::string& jail, const std::string& address);

// Whether the whitelist went in, and with how many entries, as the whitelist route answers it.
struct WhitelistApplied {
    bool applied = false;  // false: fail2ban's jail directory is missing, nothing was written
    std::optional<std::size_t> count;  // set once applied

    static constexpr auto fields() {
        return std::tuple{field("applied", &WhitelistApplied::applied),
                          leftOutWhenEmpty("count", &WhitelistApplied::count)};
    }
};

// Rewrites the whitelist file with the accepted entries, reloads fail2ban and lifts the bans of
// the whitelisted single addresses in every jail. A fail2ban that does not run tests the files
// instead, as updateJail. Refused with the write's error ("Whitelist konnte nicht geschrieben
// werden"), or, when the reload or the test fails, puts the previous file back and is refused
// with the error of updateJail ("fail2ban-Reload fehlgeschlagen — Whitelist zurückgesetzt").
Outcome<WhitelistApplied> applyWhitelist(const std::vector<std::string>& accepted,
                                         const Fail2banFiles& files = {});

// One address, no network.
bool isSingleAddress(std::string_view text);

}  // namespace tamrel::firewall
