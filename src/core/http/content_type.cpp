/*
 * Picks a content type in two stages: a table lookup by the lower-cased extension of the last path
 * segment, and, when that finds nothing, a look at the file's first bytes. The byte check goes
 * from specific to general: HTML tags, the XML declaration, fixed signatures, WebP, and at last
 * text or binary by whether certain control bytes occur. The views returned point at string
 * literals, so they outlive the name and the buffer passed in.
 */
#include "core/http/content_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"

namespace tamrel::http {

namespace {

constexpr std::string_view utf8Text = "text/plain; charset=utf-8";
constexpr std::string_view binary = "application/octet-stream";

// The keys must be lower case and start with the dot, because they are compared exactly with a
// lower-cased extension that still has its dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> byExtension = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".log", utf8Text},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".sql", "application/sql"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tgz", "application/gzip"},
    {".txt", utf8Text},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
    {".zst", "application/zstd"},
}};

// The prefix is compared from byte 0 of the file, not from the first byte after leading blanks as
// the HTML and XML checks do.
struct Signature {
    std::string_view prefix;
    std::string_view type;
};

// The first matching prefix wins. Prefixes with a zero byte give their length, since a view built
// from a plain literal would end at that byte. The WebAssembly literal is split because "\x00a"
// would be read as one longer hex escape.
constexpr std::array<Signature, 17> signatures = {{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", utf8Text},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"BM", "image/bmp"},
    {{"\x00\x00\x01\x00", 4}, "image/x-icon"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {"Rar!\x1A\x07", "application/x-rar-compressed"},
    {{"\x00"
      "asm",
      4},
     "application/wasm"},
    {{"OggS\x00", 5}, "application/ogg"},
    {"ID3", "audio/mpeg"},
}};

constexpr std::array<std::string_view, 17> htmlStarts = {"<!DOCTYPE HTML",
                                                         "<HTML",
                                                         "<HEAD",
                                                         "<SCRIPT",
                                                         "<IFRAME",
                                                         "<H1",
                                                         "<DIV",
                                                         "<FONT",
                                                         "<TABLE",
                                                         "<A",
                                                         "<STYLE",
                                                         "<TITLE",
                                                         "<B",
                                                         "<BODY",
                                                         "<BR",
                                                         "<P",
                                                         "<!--"};

std::string_view sniff(std::string_view data) {
    data = data.substr(0, sniffLength);
    // For blank or empty data the search gives npos; the minimum turns that into the size, so text
    // becomes empty instead of substr throwing.
    std::string_view text = data.substr(std::min(data.size(), data.find_first_not_of(" \t\n\f\r")));
    for (std::string_view tag : htmlStarts) {
        // A tag ends with a blank or ">" to count.
        if (text::startsWithIgnoreCase(text, tag) && text.size() > tag.size() &&
            (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
            return "text/html; charset=utf-8";
        }
    }
    if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (const Signature& s : signatures) {
        if (data.starts_with(s.prefix)) return s.type;
    }
    // Bytes 4 to 7 hold a RIFF length that differs from file to file, so they are left out of the
    // comparison; 14 is the 8 bytes before the tag plus its 6.
    if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") {
        return "image/webp";
    }
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass as text, and so do bytes
    // from 0x80 up, which UTF-8 needs. The cast keeps those high bytes from comparing as negative
    // numbers. Empty data has no such byte and counts as text.
    bool binaryByte = std::ranges::any_of(data, [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
    });
    return binaryByte ? binary : utf8Text;
}

}  // namespace

std::string_view contentTypeOf(std::string_view name, std::string_view firstBytes) {
    std::size_t slash = name.rfind('/');
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // Only the last dot of the last segment matters: "a/b.tar.GZ" is looked up as ".gz", while
    // "conf.d/README" has no extension and goes to the byte check.
    std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension = text::toLowerAscii(base.substr(dot));
        for (const auto& [known, type] : byExtension) {
            if (known == extension) return type;
        }
    }
    return sniff(firstBytes);
}

}  // namespace tamrel::http
