#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/bind.hpp"
#include "core/json/fields.hpp"
#include "core/json/json.hpp"

// The PowerDNS objects as the agent reads and writes them. Reading an answer of PowerDNS keeps
// these fields only, so what the panel gets back carries no other key.

namespace tamrel::certdns {

struct PDNSRecord {
    std::string Content;
    bool Disabled = false;

    static constexpr auto fields() {
        return std::tuple(field("content", &PDNSRecord::Content),
                          field("disabled", &PDNSRecord::Disabled));
    }
};

struct PDNSComment {
    std::string Content;
    std::string Account;
    std::int64_t ModifiedAt = 0;

    static constexpr auto fields() {
        return std::tuple(field("content", &PDNSComment::Content),
                          field("account", &PDNSComment::Account),
                          field("modified_at", &PDNSComment::ModifiedAt));
    }
};

// A resource record set. "records" is written also when absent (as null); "changetype" and
// "comments" only when they hold something, as PowerDNS and the panel read them.
struct PDNSRRset {
    std::string Name;
    std::string Type;
    std::int64_t TTL = 0;
    std::string Changetype;
    std::optional<std::vector<PDNSRecord>> Records;
    std::vector<PDNSComment> Comments;

    static constexpr auto fields() {
        return std::tuple(field("name", &PDNSRRset::Name), field("type", &PDNSRRset::Type),
                          field("ttl", &PDNSRRset::TTL),
                          leftOutWhenEmpty("changetype", &PDNSRRset::Changetype),
                          field("records", &PDNSRRset::Records),
                          leftOutWhenEmpty("comments", &PDNSRRset::Comments));
    }
};

// A zone; "rrsets" is written only when it holds a record set.
struct PDNSZone {
    std::string ID;
    std::string Name;
    std::string Kind;
    bool DNSSEC = false;
    std::uint32_t Serial = 0;
    std::vector<PDNSRRset> RRsets;

    static constexpr auto fields() {
        return std::tuple(field("id", &PDNSZone::ID), field("name", &PDNSZone::Name),
                          field("kind", &PDNSZone::Kind), field("dnssec", &PDNSZone::DNSSEC),
                          field("serial", &PDNSZone::Serial),
                          leftOutWhenEmpty("rrsets", &PDNSZone::RRsets));
    }
};

// The body that asks PowerDNS for a new zone: no name servers and no record sets of its own,
// "masters" only for a secondary ("Slave") zone, "soa_edit_api" only when set.
struct PDNSNewZone {
    std::string Name;
    std::string Kind;
    std::vector<std::string> Nameservers;
    std::vector<PDNSRRset> RRsets;
    std::vector<std::string> Masters;
    std::string SOAEditAPI;

    static constexpr auto fields() {
        return std::tuple(field("name", &PDNSNewZone::Name), field("kind", &PDNSNewZone::Kind),
                          field("nameservers", &PDNSNewZone::Nameservers),
                          field("rrsets", &PDNSNewZone::RRsets),
                          leftOutWhenEmpty("masters", &PDNSNewZone::Masters),
                          leftOutWhenEmpty("soa_edit_api", &PDNSNewZone::SOAEditAPI));
    }
};

// One metadata kind of a zone with its values.
struct pdnsMetadata {
    std::string Kind;
    std::vector<std::string> Metadata;

    static constexpr auto fields() {
        return std::tuple(field("kind", &pdnsMetadata::Kind),
                          field("metadata", &pdnsMetadata::Metadata));
    }
};

// One DNSSEC key of a zone.
struct pdnsCryptoKey {
    std::int64_t ID = 0;
    std::string Type;
    bool Active = false;
    std::string KeyType;
    std::vector<std::string> DS;
    std::string DNSKey;
    std::int64_t Bits = 0;
    std::string Algo;

    static constexpr auto fields() {
        return std::tuple(
            field("id", &pdnsCryptoKey::ID), field("type", &pdnsCryptoKey::Type),
            field("active", &pdnsCryptoKey::Active), field("keytype", &pdnsCryptoKey::KeyType),
            field("ds", &pdnsCryptoKey::DS), field("dnskey", &pdnsCryptoKey::DNSKey),
            field("bits", &pdnsCryptoKey::Bits), field("algorithm", &pdnsCryptoKey::Algo));
    }
};

// Reads a decoded answer of PowerDNS into a record, keeping the known keys only. Anything but an
// object, or a key of the wrong type, fails with the binder's text.
template <BindableRecord T>
Result<T> readPdnsObject(const Json& value) {
    if (!value.is_object())
        return fail(fmt::format("expected an object, got {}", value.type_name()));
    return bindJsonValue<T>(value);
}

// The same for an answer that is a list of such objects.
template <BindableRecord T>
Result<std::vector<T>> readPdnsList(const Json& value) {
    if (!value.is_array()) return fail(fmt::format("expected a list, got {}", value.type_name()));
    std::vector<T> list;
    list.reserve(value.size());
    for (const Json& item : value) {
        auto one = readPdnsObject<T>(item);
        if (!one) return std::unexpected(one.error());
        list.push_back(std::move(*one));
    }
    return list;
}

// An answer of the API client read into a record ("decode response: …" on a mismatch). An answer
// without a body (204) leaves the record empty.
template <BindableRecord T>
Result<T> decodeObject(const Json& answer) {
    if (answer.is_null()) return T{};
    auto value = readPdnsObject<T>(answer);
    if (!value) return wrap("decode response", value.error());
    return value;
}

// The same for a list of records.
template <BindableRecord T>
Result<std::vector<T>> decodeList(const Json& answer) {
    if (answer.is_null()) return std::vector<T>{};
    auto value = readPdnsList<T>(answer);
    if (!value) return wrap("decode response", value.error());
    return value;
}

}  // namespace tamrel::certdns
