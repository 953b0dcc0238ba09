#include "sites/vhosts/waf_exclusions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::sites {

namespace {

constexpr size_t maxLine = 64 * 1024;

const RE2& exceptionLinePattern() {
    static const patterns::FixedPattern re(
        R"re(^# WAF-EXCEPTION rule_id=(\d+) uri="([^"]*)" desc="([^"]*)"(?: added="([^"]*)")?$)re");
    return re;
}

const RE2& presetPattern() {
    static const patterns::FixedPattern re(R"(tx\.crs_exclusions_(\w+)=1)");
    return re;
}

std::string localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

void classify(std::string_view line, WafExclusionSettings& s) {
    if (line.starts_with("SecRuleRemoveById ")) {
        if (auto id = wholeNumber(text::trimSpace(line.substr(18)))) s.ruleIDs.push_back(*id);
        return;
    }
    if (line.starts_with("# WAF-EXCEPTION ")) {
        std::string id, uri, desc, added;
        if (RE2::FullMatch(line, exceptionLinePattern(), &id, &uri, &desc, &added)) {
            if (auto n = wholeNumber(id)) s.exceptions.push_back({*n, uri, desc, added});
        }
        return;
    }
    if (size_t at = line.find("tx.paranoia_level="); at != std::string_view::npos) {
        std::string_view rest = line.substr(at + 18);
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (auto level = wholeNumber(rest.substr(0, std::min<size_t>(digits, 9)))) {
            s.paranoiaLevel = static_cast<int>(*level);
        }
        return;
    }
    if (line.starts_with("SecRuleEngine DetectionOnly")) {
        s.detectionOnly = true;
        return;
    }
    std::string preset;
    if (RE2::PartialMatch(line, presetPattern(), &preset)) s.presets.push_back(preset);
}

}  // namespace

const std::vector<std::string>& wafAppPresets() {
    static const std::vector<std::string> presets{"wordpress"};
    return presets;
}

std::string wafExclusionFilePath(std::string_view user, std::string_view dir) {
    return fmt::format("{}/{}_exclusions.conf", dir, user);
}

std::string sanitizeWAFText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"') {
            out += '\'';
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else if (c != '\\') {
            out += c;
        }
    }
    return std::string(text::trimSpace(out));
}

std::string renderExclusionFile(const WafExclusionSettings& s, std::string_view now) {
    int level = std::clamp(s.paranoiaLevel, 1, 4);
    std::string out =
        "# ModSecurity per-site WAF config — managed by tamrel Sitedesk\n"
        "# DO NOT EDIT MANUALLY\n\n"
        "# Paranoia level\n";
    out += fmt::format("SecAction \"id:900110,phase:1,pass,nolog,setvar:tx.paranoia_level={}\"\n\n",
                       level);
    if (s.detectionOnly) {
        out +=
            "# Detection-only (log, don't block) — per-site override\n"
            "SecRuleEngine DetectionOnly\n\n";
    }
    if (!s.ruleIDs.empty()) {
        out += "# Rule exclusions (SecRuleRemoveById)\n";
        for (std::int64_t id : s.ruleIDs) out += fmt::format("SecRuleRemoveById {}\n", id);
        out += "\n";
    }
    if (!s.presets.empty()) {
        out += "# Application presets — activates CRS's own built-in exclusion rules\n";
        int id = 900120;
        for (const std::string& preset : s.presets) {
            if (std::ranges::find(wafAppPresets(), preset) == wafAppPresets().end()) continue;
            out += fmt::format(
                "SecAction \"id:{},phase:1,pass,nolog,setvar:tx.crs_exclusions_{}=1\"\n", id++,
                preset);
        }
        out += "\n";
    }
    if (!s.exceptions.empty()) {
        out += "# Scoped exceptions — rule stays active everywhere except the listed path\n";
        int id = 5000000;
        for (const ScopedException& e : s.exceptions) {
            std::string uri = sanitizeWAFText(e.URI);
            if (uri.empty() || e.RuleID <= 0) continue;
            std::string added = sanitizeWAFText(e.AddedAt);
            if (added.empty()) added = now;
            out += fmt::format("# WAF-EXCEPTION rule_id={} uri=\"{}\" desc=\"{}\" added=\"{}\"\n",
                               e.RuleID, uri, sanitizeWAFText(e.Description), added);
            out += fmt::format(
                "SecRule REQUEST_FILENAME \"@streq {}\" "
                "\"id:{},phase:1,pass,nolog,ctl:ruleRemoveById={}\"\n\n",
                uri, id++, e.RuleID);
        }
    }
    return out;
}

Result<void> writeExclusionFile(const std::string& path, const WafExclusionSettings& settings) {
    std::string text = renderExclusionFile(settings, localNow());
    return fs::writeFile(path, text, {.mode = 0644, .keepExisting = true});
}

WafExclusionRead readExclusionFile(const std::string& path) {
    WafExclusionRead result;
    auto text = fs::readFile(path);
    if (!text) {
        result.error = text.error();
        return result;
    }
    result.settings.paranoiaLevel = 1;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.size() > maxLine) {
            result.error = Error(fmt::format("read {}: line too long", path));
            return result;
        }
        classify(text::trimSpace(line), result.settings);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return result;
}

Result<void> EnsureWafExclusionFile(const std::string& user, const std::string& dir) {
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return failf("invalid username: {:?}", user);
    }
    if (::mkdir(dir.c_str(), 0755) == 0) {
        ::chmod(dir.c_str(), 0755);  // the umask must not narrow the mode
    } else if (errno != EEXIST) {
        return wrap("create modsec exclusion dir", fs::sysError("mkdir", dir, errno));
    }
    std::string path = wafExclusionFilePath(user, dir);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {};
    return writeExclusionFile(path, {.paranoiaLevel = 1});
}

}  // namespace tamrel::sites
