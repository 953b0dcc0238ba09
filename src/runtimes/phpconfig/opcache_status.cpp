/*
 * Gets OPcache figures out of a running shared master by letting it execute a small PHP script,
 * since a separate PHP process would only see its own cache. queryFPMOpcache writes the script to
 * a temporary file, sends the request over the master's socket with cgi-fcgi, cuts off the
 * response headers with fastCGIBody and hands the rest to decodeOpcacheStatus. The command-line
 * fallback shares the script body and the decoder, so the keys printed by the script and those
 * read by the decoder must be changed together.
 */
#include "runtimes/phpconfig/opcache_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

using namespace std::chrono_literals;

// Prints the figures as one JSON object; an all-zero object when the extension is missing or the
// cache is off.
constexpr std::string_view scriptBody =
    R"php($z = ['enabled' => false, 'memory_used' => 0, 'memory_free' => 0, 'memory_wasted' => 0,
    'waste_percentage' => 0.0, 'cached_scripts' => 0, 'cache_hits' => 0, 'cache_misses' => 0,
    'hit_rate' => 0.0];
$s = function_exists('opcache_get_status') ? opcache_get_status(false) : false;
if ($s === false) {
    echo json_encode($z, JSON_PRESERVE_ZERO_FRACTION);
} else {
    $m = $s['memory_usage'] ?? [];
    $t = $s['opcache_statistics'] ?? [];
    $hits = (int)($t['hits'] ?? 0);
    $misses = (int)($t['misses'] ?? 0);
    echo json_encode([
        'enabled' => (bool)($s['opcache_enabled'] ?? false),
        'memory_used' => (int)($m['used_memory'] ?? 0),
        'memory_free' => (int)($m['free_memory'] ?? 0),
        'memory_wasted' => (int)($m['wasted_memory'] ?? 0),
        'waste_percentage' => (float)($m['current_wasted_percentage'] ?? 0),
        'cached_scripts' => (int)($t['num_cached_scripts'] ?? 0),
        'cache_hits' => $hits,
        'cache_misses' => $misses,
        'hit_rate' => $hits + $misses > 0 ? round($hits * 100 / ($hits + $misses), 2) : 0.0,
    ], JSON_PRESERVE_ZERO_FRACTION);
})php";

// The FastCGI parameters of the request: only what PHP-FPM needs to run the file, nothing of the
// agent's own environment.
std::vector<std::string> fastCGIEnvironment(const std::string& script) {
    // SCRIPT_FILENAME is the file on disk that PHP-FPM opens; SCRIPT_NAME and REQUEST_URI are
    // fixed labels, independent of the temporary file's random name. A GET with an empty
    // CONTENT_LENGTH carries no body.
    return {"SCRIPT_FILENAME=" + script,
            "SCRIPT_NAME=/opcache-status.php",
            "QUERY_STRING=",
            "REQUEST_METHOD=GET",
            "REQUEST_URI=/opcache-status.php",
            "GATEWAY_INTERFACE=CGI/1.1",
            "SERVER_PROTOCOL=HTTP/1.1",
            "REMOTE_ADDR=127.0.0.1",
            "CONTENT_TYPE=",
            "CONTENT_LENGTH="};
}

// A temporary file removed when it goes out of scope.
struct TempFile {
    // An empty path means there is no file to remove.
    std::string path;
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// A missing or null key leaves `out` untouched, so the field keeps its default. A number written
// with a fraction, such as 2.0, is refused, which is why the script casts these values to int.
Result<void> readInt(const Json& object, const char* key, std::int64_t& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_number_integer()) return failf("\"{}\" is not a whole number", key);
    out = it->get<std::int64_t>();
    return {};
}

// Unlike readInt this takes any JSON number, so 0 and 0.0 are both accepted.
Result<void> readReal(const Json& object, const char* key, double& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_number()) return failf("\"{}\" is not a number", key);
    out = it->get<double>();
    return {};
}

}  // namespace

std::string_view opcacheStatusScriptCLI() {
    // "php -r" expects code without an opening tag, so the body is returned bare.
    return scriptBody;
}

std::string opcacheStatusScriptFile() {
    // In a file the opening tag is required: without it PHP would send the source back as plain
    // text.
    return fmt::format("<?php\n{}\n", scriptBody);
}

Result<OpcacheStatus> decodeOpcacheStatus(std::string_view text) {
    // The `false` turns exceptions off; bad text then gives a discarded value, which the next line
    // turns into an error.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return fail(text.empty() ? "empty output" : "output is not JSON");
    if (!parsed.is_object()) return failf("output is a JSON {}, not an object", parsed.type_name());
    OpcacheStatus status;
    if (auto it = parsed.find("enabled"); it != parsed.end() && !it->is_null()) {
        if (!it->is_boolean()) return fail("\"enabled\" is not a flag");
        status.enabled = it->get<bool>();
    }
    // Pairs each key with the address of its field in `status`. The first value of a wrong type
    // fails the whole decoding, so no half-filled status is returned.
    for (auto [key, field] : {std::pair{"memory_used", &status.memoryUsed},
                              std::pair{"memory_free", &status.memoryFree},
                              std::pair{"memory_wasted", &status.memoryWasted},
                              std::pair{"cached_scripts", &status.cachedScripts},
                              std::pair{"cache_hits", &status.cacheHits},
                              std::pair{"cache_misses", &status.cacheMisses}}) {
        if (auto ok = readInt(parsed, key, *field); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = readReal(parsed, "waste_percentage", status.wastePercentage); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = readReal(parsed, "hit_rate", status.hitRate); !ok) {
        return std::unexpected(ok.error());
    }
    return status;
}

std::string_view fastCGIBody(std::string_view output) {
    // The CR LF pair is searched first and wins even if a bare LF LF stands earlier. The offset
    // skips the separator itself: 4 characters here, 2 below. In "Content-type:
    // text/html\r\n\r\n{}" the body is "{}". The result is a view into `output`, which must
    // outlive it.
    if (size_t end = output.find("\r\n\r\n"); end != std::string_view::npos) {
        return text::trimSpace(output.substr(end + 4));
    }
    if (size_t end = output.find("\n\n"); end != std::string_view::npos) {
        return text::trimSpace(output.substr(end + 2));
    }
    return text::trimSpace(output);
}

Result<OpcacheStatus> queryFPMOpcache(std::string_view version, std::string_view socketDir) {
    std::string socket = fmt::format("{}/php{}-fpm.sock", socketDir, version);
    struct stat st {};
    // Checked before anything is created, so a branch without a shared socket leaves no temporary
    // file behind.
    if (::stat(socket.c_str(), &st) != 0) return failf("no shared FPM socket at {}", socket);

    std::string pattern = "/tmp/tamrel-opcache-XXXXXX.php";
    // mkstemps replaces the X characters in place, so `pattern` holds the real name afterwards.
    // The 4 is the length of ".php", the ending PHP-FPM accepts by default. The file is created
    // readable by its owner only, hence the chmod further down.
    fs::UniqueFd fd(::mkstemps(pattern.data(), 4));
    if (!fd) return failf("tmp file: {}", std::strerror(errno));
    // Declared only after the file exists; from here on every return removes it, including the
    // last one, when cgi-fcgi has already finished with it.
    TempFile script{pattern};
    if (auto ok = fs::writeAll(fd.get(), opcacheStatusScriptFile(), script.path); !ok) {
        return wrap("write tmp", ok.error());
    }
    // Closed by hand because a write error may only show up at close. release() gives up the
    // descriptor, so UniqueFd does not close it a second time.
    if (::close(fd.release()) != 0) {
        return wrap("write tmp", fs::sysError("close", script.path, errno));
    }
    // The pool's own user must be able to read it.
    if (::chmod(script.path.c_str(), 0644) != 0) {
        return wrap("chmod tmp", fs::sysError("chmod", script.path, errno));
    }

    // The deadline keeps a master that does not answer from holding the request for more than
    // about 30 seconds.
    exec::CheckedRun run = exec::runChecked({"cgi-fcgi", "-bind", "-connect", socket},
                                            {.env = fastCGIEnvironment(script.path),
                                             .deadline = std::chrono::steady_clock::now() + 30s});
    if (!run.ok()) {
        // The wrapped error is numbered after the argument: {1} is the failure, {0} what cgi-fcgi
        // said.
        return wrapf(*run.failure, "cgi-fcgi: {1} (stderr={0})", std::string(run.said()));
    }
    // `body` points into `run.result.out`, so `run` has to stay alive until the error text below
    // is built.
    std::string_view body = fastCGIBody(run.result.out);
    auto status = decodeOpcacheStatus(body);
    if (!status) {
        // The body goes in as a quoted JSON string, so line breaks in it are escaped.
        return wrapf(status.error(), "parse FPM response: {1} (body={0})", dumpJson(Json(body)));
    }
    status->source = "fpm";
    return status;
}

}  // namespace tamrel::runtimes
