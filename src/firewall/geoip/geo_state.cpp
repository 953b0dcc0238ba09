/*
 * Reads and writes the GeoIP settings file. Reading is tolerant: the text is tried as JSON, each
 * key is checked for its type on its own, and text that does not look like an object is read as a
 * plain list of countries. Writing goes through the field lists of the types, with an empty mode
 * filled in. Neither direction reports an error to its caller.
 */
#include "firewall/geoip/geo_state.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

namespace {

// The text elements of a list value; a value that is not a list leaves `out` as it was.
void readTexts(const Json& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return;
    for (const Json& item : *it) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
}

// An entry that is an object is kept even if its name or source is missing or not a text; that
// member then stays empty. Entries of other types are dropped.
void readCustomBots(const Json& object, std::vector<customBot>& out) {
    auto it = object.find("custom_bots");
    if (it == object.end() || !it->is_array()) return;
    for (const Json& item : *it) {
        if (!item.is_object()) continue;
        customBot bot;
        if (auto name = item.find("name"); name != item.end() && name->is_string()) {
            bot.Name = name->get<std::string>();
        }
        if (auto source = item.find("source"); source != item.end() && source->is_string()) {
            bot.Source = source->get<std::string>();
        }
        out.push_back(std::move(bot));
    }
}

geoState fromJson(const Json& object) {
    geoState state;
    readTexts(object, "countries", state.Countries);
    readTexts(object, "allow_ips", state.AllowIPs);
    if (auto mode = object.find("mode"); mode != object.end() && mode->is_string()) {
        state.Mode = mode->get<std::string>();
    }
    if (state.Mode.empty()) state.Mode = "block";
    readTexts(object, "bots", state.Bots);
    readCustomBots(object, state.CustomBots);
    if (auto acme = object.find("allow_acme"); acme != object.end() && acme->is_boolean()) {
        state.AllowACME = acme->get<bool>();
    }
    return state;
}

}  // namespace

geoState parseGeoState(std::string_view text) {
    // With exceptions switched off, damaged text gives a value that is no object, so `decoded`
    // holds the defaults.
    Json parsed = Json::parse(text, nullptr, false);
    geoState decoded = parsed.is_object() ? fromJson(parsed) : geoState{};
    const bool decodedWithEntries =
        parsed.is_object() && (!decoded.Countries.empty() || !decoded.AllowIPs.empty());
    // The brace test keeps a cut-off JSON file from being read as country names: it gives the
    // defaults. The two lines "de" and "fr" are neither an object nor begin with a brace, so they
    // become two countries.
    if (decodedWithEntries || text::trimSpace(text).starts_with('{')) return decoded;
    geoState plain;
    for (std::string_view line : text::splitOn(text, '\n')) {
        line = text::trimSpace(line);
        if (!line.empty()) plain.Countries.emplace_back(line);
    }
    return plain;
}

std::string geoStateText(const geoState& state) {
    geoState written = state;
    if (written.Mode.empty()) written.Mode = "block";
    return dumpJson(toJson(written));
}

geoState readGeoState(const std::string& file) {
    auto text = fs::readFile(file);
    if (!text) return geoState{};
    return parseGeoState(*text);
}

// Only the last directory level is created, and the result of mkdir is ignored: it also fails when
// the directory exists, and a directory that is really absent shows up as a failed write.
void writeGeoState(const geoState& state, const std::string& file) {
    ::mkdir(std::filesystem::path(file).parent_path().c_str(), 0755);
    if (auto written = fs::writeFileAtomic(file, geoStateText(state), 0644); !written) {
        logWarn("geoip: write state failed", {{"error", written.error()}});
    }
}

}  // namespace tamrel::firewall
