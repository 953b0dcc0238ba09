#pragma once

// Self-signed certificates made with the openssl command line, for the certificate routes and
// readers.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/read_file.hpp"

namespace tamrel::test {

struct TestCert {
    std::string certPath;
    std::string keyPath;
};

// Writes "fullchain.pem" and "privkey.pem" into `dir` (made when missing): an EC P-256 key and a
// certificate valid from now for `days` days, with the subject common name `commonName` (none
// when empty) and the DNS names `dnsNames`. Returns the two paths; empty paths when openssl
// failed.
inline TestCert makeTestCert(const std::string& dir, const std::string& commonName,
                             const std::vector<std::string>& dnsNames, int days = 90) {
    std::filesystem::create_directories(dir);
    TestCert out{dir + "/fullchain.pem", dir + "/privkey.pem"};
    std::string sans;
    for (const std::string& name : dnsNames) sans += (sans.empty() ? "DNS:" : ",DNS:") + name;
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -keyout '" +
        out.keyPath + "' -out '" + out.certPath + "' -days " + std::to_string(days) + " -subj '" +
        (commonName.empty() ? "/O=Tamrel Test" : "/CN=" + commonName) + "'";
    if (!sans.empty()) command += " -addext 'subjectAltName=" + sans + "'";
    command += " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return out;
}

// A certificate and its key as PEM texts, the way a caller sends them in a request body.
struct TestPem {
    std::string cert;
    std::string key;
};

// A pair for the host name `name` (common name and DNS name), made in `parent`/`name`; empty
// texts when openssl failed.
inline TestPem makeTestPem(const std::string& parent, const std::string& name) {
    TestCert made = makeTestCert(parent + "/" + name, name, {name});
    return {fs::readFile(made.certPath).value_or(""), fs::readFile(made.keyPath).value_or("")};
}

// A self-signed pair for `name` with an RSA key of `bits` bits, made in `parent`/`name`; empty
// texts when openssl failed.
inline TestPem makeRSATestPem(const std::string& parent, const std::string& name, int bits) {
    const std::string dir = parent + "/" + name;
    std::filesystem::create_directories(dir);
    const std::string command = "openssl req -x509 -newkey rsa:" + std::to_string(bits) +
                                " -nodes -keyout '" + dir + "/privkey.pem' -out '" + dir +
                                "/fullchain.pem' -days 30 -subj '/CN=" + name +
                                "' -addext 'subjectAltName=DNS:" + name + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return {fs::readFile(dir + "/fullchain.pem").value_or(""),
            fs::readFile(dir + "/privkey.pem").value_or("")};
}

}  // namespace tamrel::test
