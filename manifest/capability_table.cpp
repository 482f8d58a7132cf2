/*
 * Turns grant sets into a map from command to grants, then answers from it whether a page may call
 * a command. compile_capability_table expands each permission into "facility:command" keys through
 * resolve_permission and stores grants under them; resolve_access looks up the same form of key
 * and filters by page and label. Refusal is the default: an unlisted command and one without a
 * matching grant both give nothing.
 */
#include "manifest/capability_table.h"

#include <algorithm>

namespace kestrune::manifest {
namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

// The two kinds never cross: a local page fails a remote context even if its URL would match, and
// a remote context without a pattern matches nothing.
bool context_matches(const PageContext& context, const CallingPage& page) {
  if (context.kind == PageContext::Kind::local) return page.local;
  return !page.local && context.page_pattern && context.page_pattern->matches(page.url);
}

constexpr std::string_view allow_prefix = "allow-";

Result<std::vector<std::string>> resolve_permission(const std::vector<FacilityPermissions>& catalogue,
                                                    std::string_view permission) {
  const std::size_t colon = permission.find(':');
  // Without a colon this takes the whole text, so a bare "window" does find its facility and is
  // rejected by the colon check below.
  const std::string_view facility = permission.substr(0, colon);
  const auto entry = std::ranges::find(catalogue, facility, &FacilityPermissions::facility);
  if (colon == std::string_view::npos || entry == catalogue.end()) {
    return failure("unknown permission " + std::string(permission));
  }
  const std::string_view name = permission.substr(colon + 1);
  std::vector<std::string_view> commands;
  // "window:allow-set_fullscreen" is cut to "set_fullscreen", found in the second list and
  // returned as "window:set_fullscreen". The cut runs before the prefix is tested, so std::min
  // keeps substr from throwing on a name shorter than the prefix.
  if (name == "default") {
    commands = entry->default_set;
  } else if (const std::string_view command = name.substr(std::min(name.size(), allow_prefix.size()));
             name.starts_with(allow_prefix) &&
             (std::ranges::find(entry->default_set, command) != entry->default_set.end() ||
              std::ranges::find(entry->outside_default, command) != entry->outside_default.end())) {
    commands = {command};
  } else {
    return failure("unknown permission " + std::string(permission));
  }
  std::vector<std::string> keys;
  for (const auto command : commands) keys.push_back(std::string(facility) + ":" + std::string(command));
  return keys;
}

}  // namespace

std::optional<std::vector<const CommandGrant*>> CapabilityTable::resolve_access(
    std::string_view command, const CallingPage& page) const {
  const auto grants = grants_by_command.find(command);
  if (grants == grants_by_command.end()) return std::nullopt;
  std::vector<const CommandGrant*> matching;
  for (const CommandGrant& grant : grants->second) {
    if (!context_matches(grant.page_context, page)) continue;
    // Either label is enough. Compiled grants carry no webview labels, so for them the window
    // label decides.
    if (any_matches(grant.webview_labels, page.webview_label) ||
        any_matches(grant.window_labels, page.window_label)) {
      // These pointers lead into the table and are valid only while it lives unchanged.
      matching.push_back(&grant);
    }
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::string access_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

Result<CapabilityTable> compile_capability_table(const std::vector<FacilityPermissions>& catalogue,
                                                 const std::vector<GrantSet>& sets) {
  CapabilityTable table;
  for (const GrantSet& set : sets) {
    std::vector<PageContext> contexts;
    for (const std::string& text : set.page_contexts) {
      if (text == local_page_context) {
        contexts.push_back({PageContext::Kind::local, std::nullopt});
        continue;
      }
      auto pattern = UrlPattern::compile(text);
      if (!pattern) return failure("grant set " + std::string(set.name) + ": " + pattern.error());
      contexts.push_back({PageContext::Kind::remote, std::move(*pattern)});
    }
    std::vector<std::string> commands;
    for (const auto permission : set.permissions) {
      auto keys = resolve_permission(catalogue, permission);
      if (!keys) return failure("grant set " + std::string(set.name) + ": " + keys.error());
      for (auto& key : *keys) {
        // A command named by both a default and an "allow-" permission is kept once per set;
        // repeats across sets stay, since their windows and contexts may differ.
        if (std::ranges::find(commands, key) == commands.end()) commands.push_back(std::move(key));
      }
    }
    for (const std::string& command : commands) {
      auto& grants = table.grants_by_command[command];
      // Ten commands and three contexts make thirty grants.
      for (const PageContext& context : contexts) grants.push_back({set.windows, {}, context});
    }
  }
  return table;
}

}  // namespace kestrune::manifest
