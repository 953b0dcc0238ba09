#include "mail/sni/sni_files.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view snippetHeader = "# Veltrax — Mail SNI (auto-generated, do not edit)\n";

// The names of the entries of `dir` that end in ".pem", without it, in name order.
std::vector<std::string> pemNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.ends_with(".pem"))
            names.push_back(name.substr(0, name.size() - 4));
    }
    std::ranges::sort(names);
    return names;
}

}  // namespace

std::string sniCertPath(std::string_view dir, std::string_view domain) {
    return fmt::format("{}/{}.pem", dir, domain);
}

std::string sniKeyPath(std::string_view dir, std::string_view domain) {
    return fmt::format("{}/{}.key", dir, domain);
}

std::vector<std::string> configuredSNIDomains(const std::string& dir) {
    std::vector<std::string> domains;
    for (std::string& name : pemNames(dir)) {
        // The name becomes part of the Dovecot configuration; a file placed by hand under a
        // name that is no domain must not write into it.
        if (!patterns::matches(patterns::domainNamePattern(), name)) continue;
        if (!fs::fileExists(sniCertPath(dir, name)) || !fs::fileExists(sniKeyPath(dir, name))) {
            continue;
        }
        domains.push_back(std::move(name));
    }
    return domains;
}

int countExistingSNIEntries(const std::string& postfixDir, const std::string& dovecotDir) {
    std::set<std::string> names;
    for (const std::string* dir : {&postfixDir, &dovecotDir}) {
        for (std::string& name : pemNames(*dir)) names.insert(std::move(name));
    }
    return static_cast<int>(names.size());
}

std::string sniMapText(const std::vector<std::string>& domains, std::string_view postfixDir) {
    std::string text;
    for (const std::string& domain : domains) {
        text += fmt::format("{} {} {}\n", domain, sniKeyPath(postfixDir, domain),
                            sniCertPath(postfixDir, domain));
    }
    return text;
}

std::string dovecotSNISnippet(const std::vector<std::string>& domains, dovecot::Version version,
                              std::string_view dovecotDir) {
    const bool newSyntax = dovecot::uses24Syntax(version);
    std::string text(snippetHeader);
    for (const std::string& domain : domains) {
        const std::string cert = sniCertPath(dovecotDir, domain);
        const std::string key = sniKeyPath(dovecotDir, domain);
        text += fmt::format("local_name {} {{\n", domain);
        if (newSyntax) {
            text +=
                fmt::format("  ssl_server_cert_file = {}\n  ssl_server_key_file = {}\n", cert, key);
        } else {
            text += fmt::format("  ssl_cert = <{}\n  ssl_key = <{}\n", cert, key);
        }
        text += "}\n\n";
    }
    return text;
}

}  // namespace tamrel::mail
