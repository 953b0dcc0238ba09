#include "core/txn/intent_journal.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"

namespace tamrel {

namespace {

// Records are named by the SHA-256 of their key, so that a key of any length or bytes (a mail
// address of 254 characters) names a file.
std::string keyDigest(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string recordPath(const std::string& dir, const std::string& kind, const std::string& key) {
    return fmt::format("{}/{}-{}.json", dir, kind, keyDigest(key));
}

// Earlier builds named a record by its key as it stands; such a record can be left by one that
// died, and is still found by its key. Nothing when no such name could have been written.
std::optional<std::string> earlierRecordPath(const std::string& dir, const std::string& kind,
                                             const std::string& key) {
    const std::string name = fmt::format("{}-{}.json", kind, key);
    if (key.empty() || key.find('/') != std::string::npos || name.size() > NAME_MAX) {
        return std::nullopt;
    }
    return fmt::format("{}/{}", dir, name);
}

// JSON holds Unicode text only, and the undo steps carry bytes of any kind (earlier file
// contents, paths): a string that is not UTF-8 is stored as {"$bytes": "<base64>"}, so it comes
// back byte for byte. Records without it, as written before, read as they always did.
constexpr const char* bytesTag = "$bytes";

Json storable(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text::validUtf8(text)) return value;
        return Json{{bytesTag, text::encodeBase64(text)}};
    }
    if (!value.is_structured()) return value;
    Json out = value.is_array() ? Json::array() : Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (value.is_array()) {
            out.push_back(storable(*it));
        } else {
            out[it.key()] = storable(it.value());
        }
    }
    return out;
}

Json loaded(Json value) {
    if (value.is_object() && value.size() == 1 && value.contains(bytesTag) &&
        value[bytesTag].is_string()) {
        if (auto bytes = text::decodeBase64(value[bytesTag].get_ref<const std::string&>())) {
            return Json(std::move(*bytes));
        }
        return value;
    }
    if (value.is_structured()) {
        for (auto& item : value) item = loaded(std::move(item));
    }
    return value;
}

std::optional<Json> readRecord(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::nullopt;
    auto record = parseIntentRecord(*text);
    if (!record) {
        logWarn("intent record unreadable, left in place", {{"path", path}});
        return std::nullopt;
    }
    (*record)["path"] = path;
    return record;
}

}  // namespace

std::string intentRecordText(const Json& record) {
    return storable(record).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parseIntentRecord(std::string_view text) {
    Json record = loaded(Json::parse(text, nullptr, false));
    if (record.is_discarded() || !record.is_object() || !record.contains("undo") ||
        !record["undo"].is_array()) {
        return std::nullopt;
    }
    return record;
}

Result<IntentRecord> IntentRecord::begin(std::string kind, std::string key, Json intent,
                                         const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    Json record{
        {"kind", kind}, {"key", key}, {"intent", std::move(intent)}, {"undo", Json::array()}};
    IntentRecord result(recordPath(dir, kind, key), std::move(record));
    if (auto ok = result.save(); !ok) return std::unexpected(ok.error());
    return result;
}

Result<void> IntentRecord::note(Json undoStep) {
    record_["undo"].push_back(std::move(undoStep));
    return save();
}

void IntentRecord::finish() {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        logWarn("intent record could not be removed", {{"path", path_}});
    }
}

Result<void> IntentRecord::save() const {
    if (auto ok = fs::writeFileAtomic(path_, intentRecordText(record_), 0600); !ok) {
        return wrapf(ok.error(), "record intent {}: {}", path_);
    }
    return {};
}

std::vector<Json> unfinishedIntents(const std::string& kind, const std::string& dir) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(kind + "-") && name.ends_with(".json")) {
            paths.push_back(entry.path().string());
        }
    }
    std::ranges::sort(paths);
    std::vector<Json> records;
    for (const std::string& path : paths) {
        if (auto record = readRecord(path)) records.push_back(std::move(*record));
    }
    return records;
}

std::optional<Json> unfinishedIntent(const std::string& kind, const std::string& key,
                                     const std::string& dir) {
    if (auto record = readRecord(recordPath(dir, kind, key))) return record;
    if (auto earlier = earlierRecordPath(dir, kind, key)) return readRecord(*earlier);
    return std::nullopt;
}

void dropIntent(const Json& record) {
    std::string path = record.value("path", "");
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace tamrel
