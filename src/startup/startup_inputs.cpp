/*
 * Keeps one JSON object that maps a check's name to the fingerprint it last passed on. A caller
 * builds the fingerprint from file metadata, asks passedOn with it, and calls recordPass once the
 * check has succeeded. File contents are not read for the fingerprint.
 */
#include "startup/startup_inputs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

namespace {

constexpr const char* recordPath = "/var/lib/tamrel/startup-inputs.json";

// Held over the whole read, change and write in recordPass; otherwise two checks finishing
// together could each write back the old record and lose the other's entry.
std::mutex recordMu;

Json readRecord() {
    auto text = fs::readFile(recordPath);
    if (!text) return Json::object();
    // With exceptions off, malformed text gives a discarded value, which is no object and so
    // becomes an empty record.
    Json record = Json::parse(*text, nullptr, false);
    return record.is_object() ? record : Json::object();
}

}  // namespace

std::string fileFingerprint(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            out += fmt::format("{} -\n", path);
            continue;
        }
        // For example, size 120, 1700 s and 5 ns, inode 42 give "/a 120 1700.000000005 42".
        out += fmt::format("{} {} {}.{:09} {}\n", path, st.st_size, st.st_mtim.tv_sec,
                           st.st_mtim.tv_nsec, st.st_ino);
    }
    return out;
}

bool passedOn(std::string_view check, const std::string& fingerprint) {
    std::lock_guard lock(recordMu);
    const Json record = readRecord();
    auto it = record.find(std::string(check));
    // The type is tested first, since get would throw on a value that is not a string.
    return it != record.end() && it->is_string() && it->get<std::string>() == fingerprint;
}

void recordPass(std::string_view check, const std::string& fingerprint) {
    std::lock_guard lock(recordMu);
    Json record = readRecord();
    record[std::string(check)] = fingerprint;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(recordPath).parent_path(), ec);
    if (auto written = fs::writeFileAtomic(recordPath, record.dump(), 0600); !written) {
        logDebug("startup inputs: record not written", {{"error", written.error()}});
    }
}

}  // namespace tamrel::startup
