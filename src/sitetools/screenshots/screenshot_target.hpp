#pragma once

#include <string>
#include <string_view>

namespace tamrel::sitetools {

// Where the site previews are kept. The start-up run removes the whole /var/cache/veltrax at
// every start, so the cache is empty after a start.
inline constexpr std::string_view screenshotCacheDir = "/var/cache/veltrax/screenshots";
// Where the browser's private work directories of the shots lie.
inline constexpr std::string_view screenshotWorkParent = "/var/cache/veltrax/screenshot-work";

// A page path the browser may be sent to: empty (the start page), or beginning with "/" and
// holding no blank, control character or backslash. Anything else could move the URL's host or
// port ("https://site" followed by ":50000" or "@other.host") and bring another server's page
// back to the panel.
bool isSafePagePath(std::string_view path);

// The page path as it goes into the URL: empty for the start page ("" and "/").
std::string_view urlPagePath(std::string_view path);

// "<scheme>://<domain><page path>"; the domain must have passed the domain name pattern and the
// path isSafePagePath.
std::string screenshotUrl(std::string_view scheme, std::string_view domain,
                          std::string_view pagePath);

// The cache file of one page, a name inside screenshotCacheDir: the user name, an underscore and
// the domain in lower case as lower-case hexadecimal bytes, then, for a page other than the start
// page, another underscore and the page path's bytes in hexadecimal; then ".jpg". So
// web1/example.com/shop gives "web1_6578616d706c652e636f6d_2f73686f70.jpg". Each site of a
// customer has a preview of its own.
std::string screenshotFileName(std::string_view user, std::string_view domain,
                               std::string_view pagePath);

}  // namespace tamrel::sitetools
