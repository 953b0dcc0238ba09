#pragma once

#include <string_view>

namespace tamrel::runtimes {

// Whether `image` may be handed to podman and to the image scanner: a lower-case repository path
// with an optional tag and SHA-256 digest, and not one of the tools' source schemes that read
// the host's own files instead of a registry ("dir:etc", "docker-archive:x.tar", "oci-dir:x",
// "sbom:x.json", …). The scanner runs as root, so "dir:." would read the whole file system.
bool validContainerImage(std::string_view image);

}  // namespace tamrel::runtimes
