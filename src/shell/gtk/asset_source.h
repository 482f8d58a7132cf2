// Where the pages of the asset scheme come from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::shell {

// Answers a request of the asset scheme by the URL's path (still percent-encoded, "/index.html"):
// the bytes and the content type, or nothing when there is no answer. The embedded asset table
// answers through manifest::serve_asset_request.
using AssetSource =
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view request_path)>;

namespace gtk {

// Serves the files below a folder (the front end's build output) with the asset table's keys and
// fall-backs. Keys with "." or ".." components or NUL bytes, and files reached through a symbolic
// link that leads outside the folder, are refused.
AssetSource folder_asset_source(std::filesystem::path root);

}  // namespace gtk
}  // namespace kestrune::shell
