/*
 * Builds the page that logs a browser into SOGo from three fixed pieces of HTML with two script
 * literals between them. scriptStringLiteral has to prepare both values first, because
 * ssoLoginPage joins the pieces without escaping anything.
 */
#include "mailsvc/groupware/sso_page.hpp"

#include "core/json/json.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// Ends in the middle of the JSON.stringify call, just where the user's literal belongs; the other
// two pieces complete that call, so their order is fixed.
constexpr std::string_view ssoPageHead = R"HTML(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Webmail wird geladen…</title>
<style>
body{min-height:100vh;margin:0;display:flex;align-items:center;justify-content:center;font-family:sans-serif;color:#64748B;background:#F8FAFC}
.sso{text-align:center}
.spinner{width:32px;height:32px;margin:0 auto;box-sizing:border-box;border:3px solid #E2E8F0;border-top-color:#0EA5E9;border-radius:50%;animation:sso-spin .6s linear infinite}
.sso p{margin:12px 0 0}
@keyframes sso-spin{to{transform:rotate(360deg)}}
</style>
</head>
<body>
<div class="sso"><div class="spinner"></div><p>Webmail wird geladen…</p></div>
<script>
(function () {
  function fail(text) {
    var p = document.createElement("p");
    p.style.color = "#EF4444";
    p.textContent = text;
    document.body.replaceChildren(p);
  }
  fetch("/SOGo/connect", {
    method: "POST",
    credentials: "same-origin",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({userName: )HTML";

constexpr std::string_view ssoPageMiddle = ", password: ";

constexpr std::string_view ssoPageTail = R"HTML(})
  }).then(function (r) {
    if (r.ok) { window.location.replace("/SOGo/"); } else { fail("Webmail-Login fehlgeschlagen."); }
  }).catch(function (e) { fail("Fehler: " + e.message); });
})();
</script>
</body>
</html>
)HTML";

// The search resumes behind the inserted text, so a replacement that contained `what` would not be
// replaced again.
void replaceEvery(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::string scriptStringLiteral(std::string_view value) {
    std::string literal =
        Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
    replaceEvery(literal, "&", "\\u0026");
    replaceEvery(literal, "<", "\\u003c");
    replaceEvery(literal, ">", "\\u003e");
    replaceEvery(literal, "\u2028", "\\u2028");
    replaceEvery(literal, "\u2029", "\\u2029");
    return literal;
}

std::string ssoLoginPage(std::string_view userLiteral, std::string_view passwordLiteral) {
    std::string page(ssoPageHead);
    page.append(userLiteral).append(ssoPageMiddle).append(passwordLiteral).append(ssoPageTail);
    return page;
}

}  // namespace tamrel::mailsvc::groupware
