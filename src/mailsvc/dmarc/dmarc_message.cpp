/*
 * Finds report attachments in a raw mail message with a small MIME reader. extractDMARCAttachments
 * splits the message into headers and body, and for a multipart body splits each part the same way
 * before attachmentFromPart decides whether it is a report and encodes it anew. Bodies and parts
 * are passed along as views into the message, so its text must stay alive during the call.
 * Malformed input raises no error, it just yields fewer attachments; the cut flag is what tells
 * the caller to keep the message.
 */
#include "mailsvc/dmarc/dmarc_message.hpp"

#include <map>
#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc::dmarc {

namespace {

using MimeHeaders = std::map<std::string, std::string>;  // lower-case names, first value

// Splits an entity into its headers (unfolded) and its body; unset when no header block ends.
std::optional<std::pair<MimeHeaders, std::string_view>> splitEntity(std::string_view entity) {
    MimeHeaders headers;
    std::string current;
    // A header can be stored only when it is known that no continuation line follows, so this runs
    // at the next header, at the empty line and at the end. A line without a colon is dropped, and
    // try_emplace keeps the first of repeated headers.
    auto flush = [&] {
        const size_t colon = current.find(':');
        if (colon != std::string::npos) {
            const std::string name = text::toLowerAscii(text::trimSpace(current.substr(0, colon)));
            headers.try_emplace(name, std::string(text::trimSpace(current.substr(colon + 1))));
        }
        current.clear();
    };
    size_t pos = 0;
    while (pos < entity.size()) {
        size_t end = entity.find('\n', pos);
        // A header line must end in a line feed: "A: 1" alone gives no entity, while "A: 1" with a
        // line feed gives one with an empty body.
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = entity.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = end + 1;
        if (line.empty()) {
            flush();
            return std::make_pair(std::move(headers), entity.substr(pos));
        }
        // A folded line continues the header before it: "Content-Type: multipart/mixed;" followed
        // by an indented "boundary=x" becomes "Content-Type: multipart/mixed; boundary=x".
        if (line.front() == ' ' || line.front() == '\t') {
            current += " ";
            current += text::trimSpace(line);
        } else {
            flush();
            current = line;
        }
    }
    // Headers only, no body.
    flush();
    return std::make_pair(std::move(headers), std::string_view{});
}

// Parameter names are lowered too, but their values keep their case, as a multipart boundary is
// compared exactly.
struct MediaType {
    std::string type;  // lower case
    std::map<std::string, std::string> params;
};

// Splits at semicolons outside double quotes, so a quoted file name such as "a;b.zip" stays in one
// piece. Of a repeated parameter the first value is kept.
std::optional<MediaType> parseMediaType(std::string_view value) {
    std::vector<std::string_view> segments;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '"') quoted = !quoted;
        if (value[i] == ';' && !quoted) {
            segments.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last semicolon. It is added even when empty, so front() below has an
    // element for an empty value too.
    segments.push_back(value.substr(start));
    MediaType media;
    media.type = text::toLowerAscii(text::trimSpace(segments.front()));
    // This is also where a missing or empty Content-Type ends, since headerValue gives "" for it.
    if (media.type.find('/') == std::string::npos) return std::nullopt;
    for (size_t i = 1; i < segments.size(); ++i) {
        const size_t eq = segments[i].find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view param = text::trimSpace(segments[i].substr(eq + 1));
        if (param.size() >= 2 && param.front() == '"' && param.back() == '"') {
            param = param.substr(1, param.size() - 2);
        }
        media.params.emplace(text::toLowerAscii(text::trimSpace(segments[i].substr(0, eq))),
                             std::string(param));
    }
    return media;
}

// Removes soft line breaks ("=" at a line end) and turns "=" with two hex digits into one byte:
// "=3D" gives 3 * 16 + 13 = 61, which is "=". An "=" that starts neither is kept, and the
// characters after it are read as usual.
std::string decodeQuotedPrintable(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
        } else if (i + 2 < in.size() && text::hexDigitValue(in[i + 1]) >= 0 &&
                   text::hexDigitValue(in[i + 2]) >= 0) {
            out += static_cast<char>(text::hexDigitValue(in[i + 1]) * 16 +
                                     text::hexDigitValue(in[i + 2]));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

// Drops directories from the file name the sender chose: "a/b.xml" gives "b.xml", and a name
// ending in "/" gives an empty one.
std::string lastPathElement(std::string_view name) {
    const size_t slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The name must be given in lower case, as the map's keys are. A missing header cannot be told
// from an empty one.
std::string headerValue(const MimeHeaders& headers, const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

// The parts of a multipart body between its boundary lines.
std::vector<std::string_view> multipartParts(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + boundary;
    // Unset until the first delimiter line, so text before that line does not become a part.
    size_t partStart = std::string_view::npos;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(delimiter)) {
            const std::string_view after = text::trimSpace(line.substr(delimiter.size()));
            // Nothing but white space or the closing "--" may follow the delimiter; otherwise the
            // boundary "ab" would also match a line "--abc".
            if (after.empty() || after == "--") {
                if (partStart != std::string_view::npos) {
                    // The line break before a delimiter belongs to the delimiter, not to the part.
                    // In "--b\r\nX\r\n--b--" the part starts at 5 and the closing line at 8;
                    // dropping the line feed and carriage return moves the end to 6, which leaves
                    // "X". The comparison with partStart keeps the end from moving before the
                    // start when two delimiter lines follow each other.
                    size_t partEnd = pos;
                    if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
                    if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
                    parts.push_back(body.substr(partStart, partEnd - partStart));
                }
                if (after == "--") return parts;
                partStart = end + 1;
            }
        }
        if (end == body.size()) break;
        pos = end + 1;
    }
    return parts;  // no closing line: the last part is left out, as a reader stops at the error
}

}  // namespace

std::optional<dmarcAttachment> attachmentFromPart(std::string_view contentType,
                                                  std::string_view fileName,
                                                  std::string_view transferEncoding,
                                                  std::string_view content, bool& cut) {
    const std::string type = text::toLowerAscii(contentType);
    const std::string name = text::toLowerAscii(fileName);
    // For a multipart part contentType is the whole header value, so "zip" in a parameter such as
    // name="r.zip" counts as well. Searching for "zip" covers "application/gzip" too.
    const bool report = type.find("zip") != std::string::npos ||
                        type.find("application/xml") != std::string::npos ||
                        type.find("text/xml") != std::string::npos || name.ends_with(".gz") ||
                        name.ends_with(".zip") || name.ends_with(".xml");
    if (!report) return std::nullopt;
    if (content.size() > dmarcAttachmentLimit) {
        // Set here but never cleared, so one flag serves all parts of a message. The shortened
        // attachment is still returned; readMessage discards the whole result when the flag is
        // set.
        cut = true;
        content = content.substr(0, dmarcAttachmentLimit);
    }
    std::string bytes(content);
    if (text::equalsIgnoreCase(text::trimSpace(transferEncoding), "base64")) {
        // Base64 in mail is broken into lines, so white space is taken out before decoding.
        std::string compact;
        for (char c : bytes) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') {
                compact += c;
            }
        }
        if (auto decoded = text::decodeBase64(compact)) bytes = std::move(*decoded);
    }
    return dmarcAttachment{std::string(fileName), text::encodeBase64(bytes)};
}

DMARCExtract extractDMARCAttachments(std::string_view message) {
    DMARCExtract out;
    auto entity = splitEntity(message);
    if (!entity) return out;
    const auto& [headers, body] = *entity;
    auto media = parseMediaType(headerValue(headers, "content-type"));
    if (!media) return out;
    if (!media->type.starts_with("multipart/")) {
        // A message that is not multipart is offered as one attachment without a file name, so its
        // media type alone decides.
        if (auto a = attachmentFromPart(media->type, "",
                                        headerValue(headers, "content-transfer-encoding"), body,
                                        out.cut)) {
            out.attachments.push_back(std::move(*a));
        }
        return out;
    }
    auto boundary = media->params.find("boundary");
    if (boundary == media->params.end() || boundary->second.empty()) return out;
    for (std::string_view raw : multipartParts(body, boundary->second)) {
        auto part = splitEntity(raw);
        // A part whose header block does not end stops the reading; attachments found before it
        // are kept.
        if (!part) break;
        auto& [partHeaders, partBody] = *part;
        std::string fileName;
        // parseMediaType refuses a value without a slash, and a disposition such as "attachment"
        // has none. The prefix makes it "x/attachment" so that its parameters can be read; a
        // missing header gives "x/" and leaves the file name empty.
        if (auto disposition =
                parseMediaType("x/" + headerValue(partHeaders, "content-disposition"))) {
            if (auto f = disposition->params.find("filename"); f != disposition->params.end()) {
                fileName = lastPathElement(f->second);
            }
        }
        std::string encoding = headerValue(partHeaders, "content-transfer-encoding");
        // Declared outside the branch because content may become a view into it and is still used
        // after the branch.
        std::string decoded;
        std::string_view content = partBody;
        if (text::equalsIgnoreCase(text::trimSpace(encoding), "quoted-printable")) {
            decoded = decodeQuotedPrintable(partBody);
            content = decoded;
            encoding.clear();
        }
        if (auto a = attachmentFromPart(headerValue(partHeaders, "content-type"), fileName,
                                        encoding, content, out.cut)) {
            out.attachments.push_back(std::move(*a));
        }
    }
    return out;
}

}  // namespace tamrel::mailsvc::dmarc
