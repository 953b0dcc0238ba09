/*
 * Works out the domain, server name and address for mail client setup and renders the two XML
 * answers. The domain and address come from the request, the server name from Postfix or the
 * machine itself. Both renderers escape their arguments once and then fill a fixed template by
 * position: {0} is the domain or address, {1} the server. Nothing is cached, so each call of
 * mailAutoconfigHostname starts a postconf process.
 */
#include "mailsvc/client_setup/autoconfig_documents.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"
#include "core/text/xml_escape.hpp"

namespace tamrel::mailsvc {

namespace {

// A public route starts postconf; a hung one must not hold the worker.
constexpr auto postconfDeadline = std::chrono::seconds(10);

constexpr std::string_view autoconfigHostPrefix = "autoconfig.";

}  // namespace

std::string machineHostname() {
    // gethostname may leave a cut-off name unterminated; the zeroed buffer and the length of one
    // less keep a final zero byte in place.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

std::string mailAutoconfigHostname() {
    exec::RunOptions options;
    // The deadline is a point in time, not a duration, so it is worked out anew for each call.
    options.deadline = std::chrono::steady_clock::now() + postconfDeadline;
    auto run = exec::runChecked({"postconf", "-h", "myhostname"}, options);
    // A run that succeeds but prints nothing counts as no answer and falls through to the
    // machine's name.
    if (run.ok() && !run.output().empty()) return std::string(run.output());
    std::string own = machineHostname();
    return own.empty() ? "localhost" : own;
}

std::string autoconfigDomain(std::string_view emailAddress, std::string_view hostHeader) {
    // An address ending in "@" has an empty domain and is treated like one without "@": the Host
    // header decides.
    if (auto at = emailAddress.rfind('@'); at != std::string_view::npos) {
        std::string_view domain = emailAddress.substr(at + 1);
        if (!domain.empty()) return std::string(domain);
    }
    // "autoconfig.example.org:443" becomes "autoconfig.example.org" here and "example.org" after
    // the prefix is removed. Without a colon find gives npos, and substr keeps the whole header.
    std::string_view host = hostHeader.substr(0, hostHeader.find(':'));
    if (host.starts_with(autoconfigHostPrefix)) host.remove_prefix(autoconfigHostPrefix.size());
    return std::string(host);
}

// %EMAILADDRESS% goes out literally, for the mail program to replace with the user's address, so
// this document needs only the domain.
std::string autoconfigXML(std::string_view domain, std::string_view hostname) {
    const std::string d = text::xmlEscape(domain);
    const std::string h = text::xmlEscape(hostname);
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<clientConfig version=\"1.1\">\n"
        "  <emailProvider id=\"{0}\">\n"
        "    <domain>{0}</domain>\n"
        "    <displayName>{0}</displayName>\n"
        "    <displayShortName>{0}</displayShortName>\n"
        "    <incomingServer type=\"imap\">\n"
        "      <hostname>{1}</hostname>\n"
        "      <port>993</port>\n"
        "      <socketType>SSL</socketType>\n"
        "      <username>%EMAILADDRESS%</username>\n"
        "      <authentication>password-cleartext</authentication>\n"
        "    </incomingServer>\n"
        "    <outgoingServer type=\"smtp\">\n"
        "      <hostname>{1}</hostname>\n"
        "      <port>587</port>\n"
        "      <socketType>STARTTLS</socketType>\n"
        "      <username>%EMAILADDRESS%</username>\n"
        "      <authentication>password-cleartext</authentication>\n"
        "    </outgoingServer>\n"
        "  </emailProvider>\n"
        "</clientConfig>\n",
        d, h);
}

std::string autodiscoverAddress(std::string_view body) {
    static const RE2 addressElement(R"((?i)<EMailAddress>\s*([^<\s]+)\s*</EMailAddress>)");
    std::string address;
    if (!RE2::PartialMatch(body, addressElement, &address)) return {};
    return std::string(text::trimSpace(address));
}

// An empty address is not refused; the answer then has an empty LoginName but still names the
// servers.
std::string autodiscoverXML(std::string_view address, std::string_view hostname) {
    const std::string a = text::xmlEscape(address);
    const std::string h = text::xmlEscape(hostname);
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Autodiscover "
        "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006\">\n"
        "  <Response "
        "xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/"
        "2006a\">\n"
        "    <Account>\n"
        "      <AccountType>email</AccountType>\n"
        "      <Action>settings</Action>\n"
        "      <Protocol>\n"
        "        <Type>IMAP</Type>\n"
        "        <Server>{1}</Server>\n"
        "        <Port>993</Port>\n"
        "        <LoginName>{0}</LoginName>\n"
        "        <SSL>on</SSL>\n"
        "        <SPA>off</SPA>\n"
        "        <AuthRequired>on</AuthRequired>\n"
        "      </Protocol>\n"
        "      <Protocol>\n"
        "        <Type>SMTP</Type>\n"
        "        <Server>{1}</Server>\n"
        "        <Port>587</Port>\n"
        "        <LoginName>{0}</LoginName>\n"
        "        <SSL>off</SSL>\n"
        "        <TLS>on</TLS>\n"
        "        <SPA>off</SPA>\n"
        "        <Encryption>TLS</Encryption>\n"
        "        <AuthRequired>on</AuthRequired>\n"
        "      </Protocol>\n"
        "    </Account>\n"
        "  </Response>\n"
        "</Autodiscover>\n",
        a, h);
}

}  // namespace tamrel::mailsvc
