/*
 * Installs a Lua rule in Rspamd's local script that rejects mail to a closed distribution list
 * unless the sender is allowed. The rule looks each recipient up in the map file; mail of a
 * logged-in user passes, and otherwise a listed sender also needs SPF or DKIM to vouch for its
 * domain. Installing makes the map if needed, cuts an earlier copy of the rule out of the script,
 * appends the current one and has rspamadm test the result, putting the old text back when the
 * test fails.
 */
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc {

namespace {

// Must equal the first line of ruleBlock, and ruleEnd its closing marker: an installed block whose
// body differs from the current one is found by these two strings.
constexpr std::string_view ruleBegin = "-- TAMREL_RESTRICTED_LIST_BEGIN v2";
constexpr std::string_view ruleEnd = "-- TAMREL_RESTRICTED_LIST_END";
constexpr std::string_view legacyRuleComment = "-- tamrel: closed distribution lists";

// A prefilter would run before SPF and DKIM have judged the message, so the rule is a
// postfilter: the pre-result it sets still decides the action.
constexpr std::string_view ruleBlock = R"lua(-- TAMREL_RESTRICTED_LIST_BEGIN v2
-- tamrel: closed distribution lists — only allowed senders may post.
-- An allowed sender counts only when it logged in, or when its domain is authenticated for
-- this message (SPF pass, or a valid DKIM signature of the domain or a parent of it): the
-- envelope sender alone can be forged by anyone.
local tamrel_restricted_lists = rspamd_config:add_map({
  type = 'map',
  url = '/etc/rspamd/tamrel_restricted_lists.map',
  description = 'tamrel restricted distribution lists',
})

local function tamrel_sender_domain_authenticated(task, sender)
  local domain = sender:match('@([^@]+)$')
  if not domain then return false end
  if task:has_symbol('R_SPF_ALLOW') then return true end
  for _, result in ipairs(task:get_dkim_results() or {}) do
    local signer = result.domain and result.domain:lower()
    if result.result == 'allow' and signer and
        (signer == domain or domain:sub(-#signer - 1) == '.' .. signer) then
      return true
    end
  end
  return false
end

rspamd_config:register_symbol({
  name = 'TAMREL_RESTRICTED_LIST',
  type = 'postfilter',
  priority = 20,
  callback = function(task)
    if not tamrel_restricted_lists then return end
    if task:get_user() then return end
    local rcpts = task:get_recipients('smtp')
    if not rcpts then return end
    local from = task:get_from('smtp')
    local sender = ''
    if from and from[1] and from[1].addr then sender = from[1].addr:lower() end
    local authenticated
    for _, rcpt in ipairs(rcpts) do
      local allowed = tamrel_restricted_lists:get_key((rcpt.addr or ''):lower())
      if allowed then
        local listed = false
        for token in tostring(allowed):gmatch('[^,%s]+') do
          if token:lower() == sender then
            listed = true
            break
          end
        end
        if listed and authenticated == nil then
          authenticated = tamrel_sender_domain_authenticated(task, sender)
        end
        if not (listed and authenticated) then
          task:set_pre_result('reject', 'Not authorized to post to this distribution list')
          return
        end
      end
    end
  end,
})
-- TAMREL_RESTRICTED_LIST_END
)lua";

constexpr fs::WriteOptions luaFileOptions{.mode = 0644};

bool isDirectory(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The map is created under mailFileLock, so its header never replaces entries a forwarder
// route writes at the same moment.
void ensureRestrictedListsMap() {
    std::lock_guard lock(mail::mailFileLock);
    struct stat st {};
    // lstat does not follow links, so even a link whose target is gone counts as present and is
    // left alone.
    if (::lstat(mail::restrictedListsMap, &st) == 0) return;
    (void)fs::writeFile(mail::restrictedListsMap,
                        std::string(mail::restrictedListsMapHeader) + "\n", {.mode = 0644});
}

}  // namespace

std::string_view restrictedListRuleBlock() {
    return ruleBlock;
}

// Cuts the first marked stretch, markers included: "a[x]b" with "[" and "]" as markers gives "ab".
// Without a begin marker the text comes back whole; without an end marker everything from the
// begin marker on goes.
std::string stripBetween(std::string_view text, std::string_view begin, std::string_view end) {
    size_t from = text.find(begin);
    if (from == std::string_view::npos) return std::string(text);
    size_t to = text.find(end, from + begin.size());
    if (to == std::string_view::npos) return std::string(text.substr(0, from));
    return std::string(text.substr(0, from)).append(text.substr(to + end.size()));
}

// The legacy rule has no end marker, so the first "})" after the "register_symbol" that follows
// its comment is taken as its end, and one newline behind that goes too. If either string is
// missing, the text is cut off at the comment.
std::string stripLegacyRestrictedListRule(std::string_view text) {
    size_t from = text.find(legacyRuleComment);
    if (from == std::string_view::npos) return std::string(text);
    size_t registered = text.find("register_symbol", from);
    size_t close = registered == std::string_view::npos ? registered : text.find("})", registered);
    if (close == std::string_view::npos) return std::string(text.substr(0, from));
    size_t rest = close + 2;
    if (rest < text.size() && text[rest] == '\n') ++rest;
    return std::string(text.substr(0, from)).append(text.substr(rest));
}

void ensureRspamdRestrictedListsRule() {
    if (!isDirectory(rspamdDir)) return;
    // Comes before the early return below, so a map that has gone missing is made again even when
    // the rule is current.
    ensureRestrictedListsMap();
    const std::string old = fs::readFile(rspamdLocalLua).value_or("");
    // Compares the whole block: any change to ruleBlock brings a rewrite, while a current script
    // causes no write, test or reload.
    if (old.find(ruleBlock) != std::string::npos) return;

    // The marked block has to go first. Its second line begins with the legacy comment too, so the
    // legacy step would otherwise spend its single cut inside that block and leave an unmarked
    // rule further down in place.
    std::string text = stripLegacyRestrictedListRule(stripBetween(old, ruleBegin, ruleEnd));
    while (text.ends_with('\n')) text.pop_back();
    text += "\n\n";
    text += ruleBlock;
    if (auto written = fs::writeFile(rspamdLocalLua, text, luaFileOptions); !written) {
        logWarn("ensureRspamdRestrictedListsRule: write rspamd.local.lua failed",
                {{"error", written.error()}});
        return;
    }
    // The test reads the configuration on disk, so it follows the write; the running Rspamd is
    // reloaded only after it passes.
    if (auto checked =
            exec::runChecked({"rspamadm", "configtest"}, {.capture = exec::Capture::combined});
        !checked.ok()) {
        logWarn("ensureRspamdRestrictedListsRule: rspamd configtest failed — rolling back",
                {{"output", checked.said()}, {"error", *checked.failure}});
        (void)fs::writeFile(rspamdLocalLua, old, luaFileOptions);
        return;
    }
    // A stopped Rspamd is not started here; it reads the script at its next start.
    if (systemd::isActiveOrReloading("rspamd")) (void)systemd::reload("rspamd");
    logInfo("ensureRspamdRestrictedListsRule: installed/updated rspamd closed-list rule (v2)");
}

}  // namespace tamrel::mailsvc
