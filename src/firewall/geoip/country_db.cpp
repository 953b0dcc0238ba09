/*
 * Keeps a local country database up to date by downloading a monthly gzip file and unpacking it
 * while it arrives. EnsureGeoIPCountryDB starts a background thread that does nothing while the
 * file is fresh, and otherwise tries the current month and then the previous one. During a
 * download libcurl hands each piece to takePiece, which passes it through Unpacker::take for
 * inflating and Unpacker::keep for writing. The output goes to a temporary file beside the
 * database and replaces it by rename only after the transfer, the gzip stream and the close have
 * all succeeded, so a failed download leaves the existing database alone.
 */
#include "firewall/geoip/country_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/download/curl_request.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log.hpp"
#include "firewall/geoip/source_addresses.hpp"

namespace tamrel::firewall {

namespace {

constexpr auto downloadTimeout = std::chrono::seconds(60);
// Longer than any month: a file written on 1 March is due again on 5 April.
constexpr auto maxAge = std::chrono::hours(35 * 24);
constexpr int gzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer
constexpr std::size_t bufferSize = 64 << 10;

// The body of one download, unpacked into the temporary file as it arrives.
struct Unpacker {
    CURL* handle = nullptr;
    std::string tmpPath;
    // 0 means the response code has not been asked for yet; takePiece sets it at the first body
    // piece.
    long status = 0;
    // zlib's inner state points back at this struct, so the Unpacker must stay in place once
    // zReady is set.
    z_stream z{};
    bool zReady = false;
    bool streamEnded = false;
    fs::UniqueFd fd;
    std::uint64_t written = 0;
    // The write callback can only tell libcurl to stop, so the real reason is kept here for
    // unpackInto.
    std::optional<Error> failure;

    ~Unpacker() {
        if (zReady) inflateEnd(&z);
    }

    Result<void> openTemporary() {
        std::error_code ec;
        // True only when a directory was made, so the mode is set on a new one and an existing one
        // keeps its own. False without an error code means it was already there.
        if (std::filesystem::create_directories(countryDatabaseDir, ec)) {
            ::chmod(countryDatabaseDir, 0755);
        } else if (ec) {
            return failf("mkdir {}: {}", countryDatabaseDir, ec.message());
        }
        fd.reset(
            ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0) return std::unexpected(fs::sysError("open", tmpPath, errno));
        return {};
    }

    // Appends unpacked bytes to the temporary file, made at the first of them.
    Result<void> keep(std::string_view unpacked) {
        if (unpacked.empty()) return {};
        // Counts unpacked bytes and is checked before writing, so the file never grows past the
        // limit however small the compressed body is.
        if (written + unpacked.size() > countryDatabaseMaxBytes) {
            return failf("geoip database exceeds {} bytes, refusing", countryDatabaseMaxBytes);
        }
        if (!fd) {
            if (auto opened = openTemporary(); !opened) return opened;
        }
        if (auto done = fs::writeAll(fd.get(), unpacked, tmpPath); !done) return done;
        written += unpacked.size();
        return {};
    }

    Result<void> take(std::string_view piece) {
        if (!zReady) {
            if (inflateInit2(&z, gzipWindow) != Z_OK) return fail("gzip: cannot start");
            zReady = true;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        char out[bufferSize];
        // zlib may keep output back once the buffer is full, even with all input taken: it is
        // asked again until it leaves room in the buffer.
        do {
            if (streamEnded) {
                // With no input left, streamEnded stays true, which is how unpackInto later
                // recognises a complete file.
                if (z.avail_in == 0) break;
                // Another gzip member follows: the stream goes on.
                inflateReset(&z);
                streamEnded = false;
            }
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            int rc = inflate(&z, Z_NO_FLUSH);
            // Not a failure: it happens, for instance, when the last round filled the buffer
            // exactly and zlib turns out to hold nothing more.
            if (rc == Z_BUF_ERROR) break;  // nothing more until the next piece arrives
            if (rc != Z_OK && rc != Z_STREAM_END) {
                return failf("gzip: {}", z.msg != nullptr ? z.msg : "damaged stream");
            }
            streamEnded = rc == Z_STREAM_END;
            if (auto kept = keep(std::string_view(out, sizeof out - z.avail_out)); !kept) {
                return kept;
            }
        } while (z.avail_in > 0 || z.avail_out == 0);
        return {};
    }
};

// The write callback: returning fewer bytes than were delivered makes libcurl abort the transfer.
// The status is looked up before anything is unpacked, so the body of an error page never reaches
// zlib.
size_t takePiece(char* data, size_t size, size_t count, void* user) {
    auto* unpacker = static_cast<Unpacker*>(user);
    if (unpacker->status == 0) {
        curl_easy_getinfo(unpacker->handle, CURLINFO_RESPONSE_CODE, &unpacker->status);
    }
    if (unpacker->status != 200) return 0;
    if (auto taken = unpacker->take(std::string_view(data, size * count)); !taken) {
        unpacker->failure = taken.error();
        return 0;
    }
    return size * count;
}

// The database unpacked into the temporary file, which is closed; the caller renames or removes.
Result<void> unpackInto(Unpacker& unpacker, const std::string& url) {
    auto request =
        CurlRequest::make(url, {.deadline = std::chrono::steady_clock::now() + downloadTimeout});
    if (!request) return std::unexpected(request.error());
    unpacker.handle = request->handle();
    curl_easy_setopt(request->handle(), CURLOPT_WRITEFUNCTION, takePiece);
    curl_easy_setopt(request->handle(), CURLOPT_WRITEDATA, &unpacker);
    auto performed = request->perform();
    // Checked first, because a piece refused by take also makes perform() fail, with only a
    // general write error.
    if (unpacker.failure) return std::unexpected(*unpacker.failure);
    // No body piece arrived, so takePiece never asked for the status; a 404 without a body gets
    // its code here.
    if (unpacker.status == 0) {
        if (!performed) return std::unexpected(performed.error());
        curl_easy_getinfo(request->handle(), CURLINFO_RESPONSE_CODE, &unpacker.status);
    }
    // Comes before the transfer's own result: takePiece aborts on any other status, and the HTTP
    // code says more than the abort does.
    if (unpacker.status != 200) return failf("{}: HTTP {}", url, unpacker.status);
    if (!performed) return std::unexpected(performed.error());
    // The transfer itself went through, but the body was empty or stopped in the middle of a gzip
    // member.
    if (!unpacker.zReady || !unpacker.streamEnded) return fail("gzip: unexpected EOF");
    if (!unpacker.fd) {
        // An empty database is still one file.
        if (auto opened = unpacker.openTemporary(); !opened) return opened;
    }
    // A late write error can surface at close, so it is checked before the file may replace the
    // database. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(unpacker.fd.release()) != 0) {
        return std::unexpected(fs::sysError("close", unpacker.tmpPath, errno));
    }
    return {};
}

bool databaseIsFresh() {
    struct stat st {};
    // A database that is missing or cannot be examined counts as stale and leads to a download.
    if (::stat(countryDatabasePath, &st) != 0) return false;
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::now() - modified < maxAge;
}

}  // namespace

YearMonth localYearMonth(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become year 2024, month 3.
    return {local.tm_year + 1900, local.tm_mon + 1};
}

YearMonth previousMonth(YearMonth month) {
    // January steps back over the year: {2024, 1} gives {2023, 12}.
    if (month.month <= 1) return {month.year - 1, 12};
    return {month.year, month.month - 1};
}

// The month is padded to two digits, so month 3 appears as "03" in the file name.
std::string countryDatabaseURL(YearMonth month) {
    return fmt::format("{}/free/dbip-country-lite-{:04}-{:02}.mmdb.gz", countryDatabaseBase,
                       month.year, month.month);
}

Result<void> downloadGeoIPCountryDB(YearMonth month) {
    Unpacker unpacker{.tmpPath = std::string(countryDatabasePath) + ".tmp"};
    if (auto unpacked = unpackInto(unpacker, countryDatabaseURL(month)); !unpacked) {
        unpacker.fd.reset();
        ::unlink(unpacker.tmpPath.c_str());
        return unpacked;
    }
    // Both names lie in the same directory, so the rename swaps the file in one step and a reader
    // opens either the old database or the complete new one.
    if (::rename(unpacker.tmpPath.c_str(), countryDatabasePath) != 0) {
        Error failed = fs::sysError("rename", unpacker.tmpPath, errno);
        ::unlink(unpacker.tmpPath.c_str());
        return std::unexpected(failed);
    }
    return {};
}

void refreshCountryDatabase() {
    if (databaseIsFresh()) return;
    const YearMonth now = localYearMonth(std::chrono::system_clock::now());
    auto current = downloadGeoIPCountryDB(now);
    if (!current) {
        // Tried after any failure of the current month, not only a missing file; the warning then
        // carries both errors.
        auto fallback = downloadGeoIPCountryDB(previousMonth(now));
        if (!fallback) {
            logWarn("geoip country db: download failed, Countries panel will stay empty",
                    {{"error", current.error()}, {"fallback_error", fallback.error()}});
            return;
        }
    }
    logInfo("geoip country db: ready", {{"path", countryDatabasePath}});
}

// Returns at once and reports nothing to the caller; the outcome of a download shows only in the
// log.
void EnsureGeoIPCountryDB() {
    std::thread(refreshCountryDatabase).detach();
}

}  // namespace tamrel::firewall
