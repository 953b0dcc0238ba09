#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mailsvc::dmarc {

// The most of one report attachment read; a longer one is cut.
inline constexpr std::size_t dmarcAttachmentLimit = std::size_t{64} << 20;

// One report attachment as the panel gets it.
struct dmarcAttachment {
    std::string Filename;  // empty when the message had none
    std::string DataB64;   // the attachment's bytes in standard Base64
};

// What one message yields: its report attachments, and whether one of them went beyond the
// limit (such a message must stay in the mailbox).
struct DMARCExtract {
    std::vector<dmarcAttachment> attachments;
    bool cut = false;
};

// One part as a report when its type names zip, gzip or XML or its file name ends in ".gz",
// ".zip" or ".xml": its content (at most dmarcAttachmentLimit bytes; `cut` set beyond) with a
// Base64 transfer encoding undone (kept as it is when it does not decode), encoded anew.
std::optional<dmarcAttachment> attachmentFromPart(std::string_view contentType,
                                                  std::string_view fileName,
                                                  std::string_view transferEncoding,
                                                  std::string_view content, bool& cut);

// The report attachments of one whole message (headers and body): each part of a multipart
// body (nested multiparts not entered, quoted-printable parts decoded), or the body itself.
// A message without a readable Content-Type yields nothing.
DMARCExtract extractDMARCAttachments(std::string_view message);

}  // namespace tamrel::mailsvc::dmarc
