#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "hostadmin/failed_units/failure_alert_paths.hpp"
#include "hostadmin/failed_units/notify_failure.hpp"

namespace tamrel::hostadmin {

namespace {

// `value` as a bash string in double quotes. Backslash, double quote, "$" and "`" are escaped, so
// nothing in it is expanded; other control characters are written as \xNN.
std::string bashDoubleQuoted(std::string_view value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

constexpr std::string_view scriptHead = R"SH(#!/bin/bash
# notify-failure-send — managed by tamrel agent (do not edit manually)
# Rewritten by the agent whenever the admin toggles the setting in
# Panel → Settings → Notifications.
set -eu

UNIT="${1:-unknown.service}"
HOST="$(hostname -f 2>/dev/null || hostname)"
WHEN="$(date '+%d.%m.%Y %H:%M:%S %Z')"
)SH";

// After TO and FROM. The mail is a here-document: the values expanded into it are never expanded
// again, and its fixed text holds no "$", "`" or backslash of its own.
constexpr std::string_view scriptBody = R"SH(BOUNDARY="tamrel-notify-$$-$(date +%s)"

STATUS_RAW="$(systemctl status --no-pager -n0 "$UNIT" 2>&1 | head -n 12 || true)"
LOG_RAW="$(journalctl -u "$UNIT" --no-pager -n 50 --since '10 minutes ago' 2>&1 || true)"

html_escape() {
    printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}
STATUS_HTML="$(html_escape "$STATUS_RAW")"
LOG_HTML="$(html_escape "$LOG_RAW")"

/usr/sbin/sendmail -t -f "$FROM" <<MAIL
From: tamrel Monitoring <$FROM>
To: $TO
Subject: [FAIL] $UNIT on $HOST
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="$BOUNDARY"

--$BOUNDARY
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Der systemd-Dienst $UNIT auf $HOST ist in den failed-Zustand gefallen.

Zeitpunkt: $WHEN
Host:      $HOST
Unit:      $UNIT

── systemctl status ─────────────────────────────────
$STATUS_RAW

── journalctl -n 50 (letzte 10 Minuten) ─────────────
$LOG_RAW

Manueller Restart:
  sudo systemctl restart $UNIT

— automatisch gesendet von tamrel Monitoring

--$BOUNDARY
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: 8bit

<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Dienst-Ausfall</title>
</head>
<body style="margin:0;padding:24px 0;background:#f3f4f6;font-family:Helvetica,Arial,sans-serif;color:#111827;">
<div style="max-width:640px;margin:0 auto;background:#ffffff;border:1px solid #e5e7eb;border-radius:8px;overflow:hidden;">
  <div style="background:#111827;color:#ffffff;padding:16px 24px;">
    <strong style="font-size:16px;">tamrel Monitoring</strong>
    <span style="float:right;font-size:13px;color:#9ca3af;">$WHEN</span>
  </div>
  <div style="padding:24px;">
    <span style="display:inline-block;background:#dc2626;color:#ffffff;font-size:12px;font-weight:bold;padding:3px 10px;border-radius:12px;">Ausfall</span>
    <h1 style="font-size:20px;margin:12px 0 8px;">Dienst ist nicht erreichbar</h1>
    <p style="margin:0 0 16px;line-height:1.5;">Der systemd-Dienst <code style="background:#f3f4f6;padding:1px 4px;border-radius:4px;">$UNIT</code> auf <strong>$HOST</strong> ist in den failed-Zustand gefallen.</p>
    <table style="width:100%;border-collapse:collapse;margin:0 0 16px;font-size:14px;">
      <tr><td style="padding:4px 0;color:#6b7280;width:110px;">Host</td><td style="padding:4px 0;">$HOST</td></tr>
      <tr><td style="padding:4px 0;color:#6b7280;">Unit</td><td style="padding:4px 0;"><code>$UNIT</code></td></tr>
      <tr><td style="padding:4px 0;color:#6b7280;">Zeitpunkt</td><td style="padding:4px 0;">$WHEN</td></tr>
    </table>
    <div style="font-size:13px;font-weight:bold;margin:0 0 4px;">systemctl status</div>
    <pre style="background:#111827;color:#e5e7eb;padding:12px;border-radius:6px;font-size:12px;white-space:pre-wrap;margin:0 0 16px;">$STATUS_HTML</pre>
    <div style="font-size:13px;font-weight:bold;margin:0 0 4px;">journalctl — letzte 50 Zeilen</div>
    <pre style="background:#111827;color:#e5e7eb;padding:12px;border-radius:6px;font-size:12px;white-space:pre-wrap;margin:0 0 16px;">$LOG_HTML</pre>
    <div style="background:#fef3c7;border:1px solid #f59e0b;border-radius:6px;padding:12px;font-size:14px;">
      <strong>⚡ Manueller Restart</strong><br>
      <code>sudo systemctl restart $UNIT</code>
    </div>
  </div>
  <div style="background:#f9fafb;border-top:1px solid #e5e7eb;padding:12px 24px;font-size:12px;color:#6b7280;">
    Automatisch gesendet von <strong>tamrel</strong> Monitoring · $HOST
  </div>
</div>
</body>
</html>

--$BOUNDARY--
MAIL
)SH";

}  // namespace

std::string notifySenderScript(std::string_view recipient, std::string_view sender) {
    return std::string(scriptHead) + "TO=" + bashDoubleQuoted(recipient) +
           "\nFROM=" + bashDoubleQuoted(sender) + "\n" + std::string(scriptBody);
}

std::string notifyTemplateUnit() {
    return fmt::format(
        "[Unit]\n"
        "Description=Email notification for failed unit %i\n"
        "After=network.target postfix.service\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart={} %i\n",
        notifySenderPath);
}

std::string notifyDropIn() {
    return "[Unit]\nOnFailure=notify-failure@%n.service\n";
}

}  // namespace tamrel::hostadmin
