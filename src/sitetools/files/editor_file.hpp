#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// A file of the customer's home as the editor gets it.
struct EditorFile {
    std::string content;

    static constexpr auto fields() { return std::tuple{field("content", &EditorFile::content)}; }
};

// Reads the regular file at `path` whole, opened beneath the home without following a link.
// Refusals in the file manager's form: 403 for a link on the way or a file of someone else with
// several names, 404 "file not found" when it cannot be opened otherwise, 400 for a directory or
// anything but a regular file, 413 for a file over 2 MiB (also one that grew past that while it
// was read), 500 when it cannot be read.
Outcome<EditorFile> readFileForEditor(const CustomerPath& path);

}  // namespace tamrel::sitetools
