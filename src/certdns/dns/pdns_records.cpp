/*
 * Turns zone structures into the JSON given out, nesting from zone list to zone to record set to
 * records and comments. Optional keys are added only when they hold something.
 */
#include "certdns/dns/pdns_records.hpp"

namespace tamrel::certdns {

Json rrsetJson(const PDNSRRset& rrset) {
    Json out = {{"name", rrset.Name}, {"type", rrset.Type}, {"ttl", rrset.TTL}};
    if (!rrset.Changetype.empty()) out["changetype"] = rrset.Changetype;
    // An absent list is written as null but a present, empty one as [], so the two stay distinct
    // for the reader.
    if (rrset.Records) {
        Json records = Json::array();
        for (const PDNSRecord& r : *rrset.Records) records.push_back(toJson(r));
        out["records"] = std::move(records);
    } else {
        out["records"] = nullptr;
    }
    if (!rrset.Comments.empty()) {
        Json comments = Json::array();
        for (const PDNSComment& c : rrset.Comments) comments.push_back(toJson(c));
        out["comments"] = std::move(comments);
    }
    return out;
}

Json zoneJson(const PDNSZone& zone) {
    Json out = {{"id", zone.ID},
                {"name", zone.Name},
                {"kind", zone.Kind},
                {"dnssec", zone.DNSSEC},
                {"serial", zone.Serial}};
    // Without record sets the key is left out, not written as [].
    if (!zone.RRsets.empty()) {
        Json rrsets = Json::array();
        for (const PDNSRRset& r : zone.RRsets) rrsets.push_back(rrsetJson(r));
        out["rrsets"] = std::move(rrsets);
    }
    return out;
}

Json zoneListJson(const std::vector<PDNSZone>& zones) {
    // Starts as an array because a default Json is null; no zones thus give [].
    Json out = Json::array();
    for (const PDNSZone& z : zones) out.push_back(zoneJson(z));
    return out;
}

}  // namespace tamrel::certdns
