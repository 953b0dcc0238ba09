#include "runtimes/containers/container_image_ref.hpp"

#include <algorithm>
#include <array>

#include "core/patterns/patterns.hpp"

namespace tamrel::runtimes {

namespace {

// Sources podman or the scanner read from the local file system. A name of a registry image
// never stands alone before the first ":" with one of these, since a registry host has a "." or
// a port and a path has a "/".
constexpr std::array<std::string_view, 8> fileSourceSchemes = {
    "dir", "file", "docker-archive", "oci-archive", "oci-dir", "oci", "sbom", "singularity"};

}  // namespace

bool validContainerImage(std::string_view image) {
    if (!patterns::matches(patterns::containerImagePattern(), image)) return false;
    size_t colon = image.find(':');
    if (colon == std::string_view::npos) return true;
    return std::ranges::find(fileSourceSchemes, image.substr(0, colon)) == fileSourceSchemes.end();
}

}  // namespace tamrel::runtimes
