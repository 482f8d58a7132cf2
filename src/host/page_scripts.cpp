/*
 * Builds the JavaScript that the host runs in its pages; the functions only return text. Inserted
 * texts pass through literal, whose JSON dump throws on invalid UTF-8, so callers must supply
 * valid text.
 */
#include "host/page_scripts.h"

#include <nlohmann/json.hpp>

#include "shell/page_contract.h"

namespace kestrune::host {
namespace {

// Texts go into scripts as JSON string literals, so no value can break out of its quotes.
std::string literal(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

// An empty detail is still sent as "", while nullopt leaves the member out.
std::string page_event_script(std::string_view name, std::optional<std::string_view> detail) {
  if (!detail) return "window.dispatchEvent(new CustomEvent(" + literal(name) + "))";
  return "window.dispatchEvent(new CustomEvent(" + literal(name) + ", { detail: " + literal(*detail) + " }))";
}

std::string shortcut_key_script(std::string_view key) {
  return "window.dispatchEvent(new KeyboardEvent('keydown', { key: " + literal(key) + ", metaKey: true }))";
}

// The enclosing function keeps url out of the page's globals. Without the bridge, the page opens
// the address itself.
std::string web_page_script(std::string_view url) {
  const std::string bridge = "window." + std::string(shell::bridge_global);
  return "(function () { var url = " + literal(url) + "; if (" + bridge + " && " + bridge + ".invoke) { " +
         bridge + ".invoke('open_url', { url: url }); } else { window.open(url); } })()";
}

std::string set_pending_open_mission_script() {
  return "try { localStorage.setItem(" + literal(pending_open_mission_key) + ", '1') } catch(_) {}";
}

// Removing the key has its own try block, so a storage failure does not stop the event.
std::string open_pending_mission_script() {
  return "(function () { try { localStorage.removeItem(" + literal(pending_open_mission_key) +
         ") } catch(_) {} " + page_event_script("kestrune:open-mission") + "; })()";
}

}  // namespace kestrune::host
