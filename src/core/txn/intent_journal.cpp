#include "core/txn/intent_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

constexpr std::string_view intentsDir = "/var/lib/tamrel/intents";

std::string recordPath(const std::string& kind, const std::string& key) {
    return fmt::format("{}/{}-{}.json", intentsDir, kind, key);
}

std::optional<Json> readRecord(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::nullopt;
    Json record = Json::parse(*text, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("undo") ||
        !record["undo"].is_array()) {
        logWarn("intent record unreadable, left in place", {{"path", path}});
        return std::nullopt;
    }
    record["path"] = path;
    return record;
}

}  // namespace

Result<IntentRecord> IntentRecord::begin(std::string kind, std::string key, Json intent) {
    std::error_code ec;
    std::filesystem::create_directories(std::string(intentsDir), ec);
    ::chmod(std::string(intentsDir).c_str(), 0700);
    Json record{
        {"kind", kind}, {"key", key}, {"intent", std::move(intent)}, {"undo", Json::array()}};
    IntentRecord result(recordPath(kind, key), std::move(record));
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
    if (auto ok = fs::writeFileAtomic(
            path_, record_.dump(-1, ' ', false, Json::error_handler_t::replace), 0600);
        !ok) {
        return wrapf(ok.error(), "record intent {}: {}", path_);
    }
    return {};
}

std::vector<Json> unfinishedIntents(const std::string& kind) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(intentsDir), ec)) {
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

std::optional<Json> unfinishedIntent(const std::string& kind, const std::string& key) {
    return readRecord(recordPath(kind, key));
}

void dropIntent(const Json& record) {
    std::string path = record.value("path", "");
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace tamrel
