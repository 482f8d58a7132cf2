/*
 * Works from a mission's request and result: keyword matches in the lowercased request pick an
 * agent and mode, the stored fields are laid out as Markdown, and list lines in a result become
 * plan steps. The three public functions don't call one another and share only constants and a
 * keyword table built on first use. classify_intent counts matching keywords per kind, then lets
 * chosen_agent weigh the winner's preferences against what is installed; plan_steps passes each
 * line through list_item and trimmed_step.
 */
#include "sidecar/missions/mission_follow_on.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/agents/demo/demo_agent.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_step_title = 200;
constexpr std::size_t most_plan_steps = 50;

struct IntentKind {
  std::string_view name;
  std::string_view mode;
  // Compared with lowercased text, so an entry with a capital would never match; an entry may span
  // words, as "break down" does.
  std::vector<std::string_view> keywords;
  std::vector<std::string_view> preferred_adapters;
};

// Earlier kinds win a tie; keywords are matched as the start of a word, lower case.
const std::array<IntentKind, 4>& intent_kinds() {
  static const std::array<IntentKind, 4> kinds = {{
      {"security",
       "audit",
       {"security", "vulnerab", "audit", "owasp", "xss", "injection", "cve", "exploit", "secret", "auth"},
       {"claude", "codex", "gemini"}},
      {"planning",
       "plan",
       {"plan", "roadmap", "steps", "strategy", "migrat", "break down", "milestone"},
       {"claude", "gemini", "codex"}},
      {"research",
       "research",
       {"research", "compare", "explain", "what is", "why", "investigate", "summar", "document", "learn",
        "overview"},
       {"gemini", "claude", "codex"}},
      {"code",
       "standard",
       {"fix", "bug", "refactor", "implement", "write", "add", "test", "function", "error", "build", "code"},
       {"claude", "codex", "gemini"}},
  }};
  return kinds;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because std::tolower is undefined for most negative values,
  // which bytes of UTF-8 text can be as plain char.
  std::ranges::transform(result, result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

bool starts_word(const std::string& text, std::size_t at) {
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

std::vector<std::string_view> matches(const std::string& text, const IntentKind& kind) {
  std::vector<std::string_view> found;
  for (std::string_view keyword : kind.keywords) {
    // Goes on past an occurrence inside a word: in "prefix fix" the hit at 3 is refused and the
    // one at 7 counts. The break then stops at one hit, so repeating a word doesn't raise a kind's
    // score.
    for (std::size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
      if (starts_word(text, at)) {
        found.push_back(keyword);
        break;
      }
    }
  }
  return found;
}

std::string chosen_agent(const std::vector<std::string_view>& preferred,
                         const std::vector<std::string>& installed) {
  for (std::string_view agent : preferred) {
    if (std::ranges::find(installed, agent) != installed.end()) return std::string(agent);
  }
  return installed.empty() ? demo_agent().id() : installed.front();
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::string_view word : words) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

std::string trimmed_step(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // Lengths are bytes. A three-byte character starting at byte 199 makes the cut step back from
  // 200 to 199, dropping it whole; text[cut] is in range because the text is longer than the
  // limit.
  if (text.size() > longest_step_title) {
    std::size_t cut = longest_step_title;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string_view without_leading_blanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// The text of a list item: "12. text" or "12) text" when `numbered`, else "- text", "* text" or
// "+ text", indented or not, the marker followed by blanks and then the text. A scan, not a
// regular expression: a result's lines are the agent's and may be of any length.
std::optional<std::string_view> list_item(std::string_view line, bool numbered) {
  std::string_view rest = without_leading_blanks(line);
  if (numbered) {
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    if (digits == 0 || digits == rest.size() || (rest[digits] != '.' && rest[digits] != ')'))
      return std::nullopt;
    rest.remove_prefix(digits + 1);
  } else {
    if (rest.empty() || std::string_view("-*+").find(rest.front()) == std::string_view::npos)
      return std::nullopt;
    rest.remove_prefix(1);
  }
  std::string_view text = without_leading_blanks(rest);
  // Equal sizes mean no blank followed the marker, which refuses "1.5 seconds", "**bold**" and
  // "---"; empty text means the marker stood alone.
  if (text.size() == rest.size() || text.empty()) return std::nullopt;
  return text;
}

}  // namespace

MissionClassification classify_intent(std::string_view intent, const std::vector<std::string>& installed) {
  std::string text = lower(intent);
  const IntentKind* best = nullptr;
  std::vector<std::string_view> best_matches;
  for (const IntentKind& kind : intent_kinds()) {
    auto found = matches(text, kind);
    // Strictly more matches are needed, which is how the earlier kind keeps a tie. "Fix the auth
    // bug" gives security one match and code two, so code wins.
    if (found.size() > best_matches.size()) {
      best = &kind;
      best_matches = std::move(found);
    }
  }
  MissionClassification result;
  if (best == nullptr) {
    // Held in a local because chosen_agent is given views of these ids; with no kind to prefer by,
    // the order of cli_agents decides.
    std::vector<std::string> clis;
    for (const AgentAdapter* cli : cli_agents()) clis.push_back(cli->id());
    result.recommended_adapter = chosen_agent({clis.begin(), clis.end()}, installed);
    result.recommended_mode = "standard";
    result.reasoning =
        "No keyword points to a kind of task: a standard mission on " + result.recommended_adapter + ".";
    result.confidence = 0.3;
    return result;
  }
  result.recommended_adapter = chosen_agent(best->preferred_adapters, installed);
  result.recommended_mode = std::string(best->mode);
  result.reasoning = "A " + std::string(best->name) + " task (" + joined(best_matches) +
                     "): " + result.recommended_mode + " mode on " + result.recommended_adapter + ".";
  // One match gives 0.65, two 0.8 and three 0.95, where the cap holds it however many more there
  // are.
  result.confidence = std::min(0.95, 0.5 + 0.15 * static_cast<double>(best_matches.size()));
  return result;
}

std::string mission_markdown(const Mission& mission) {
  std::string document = "# " + mission.intent + "\n\n";
  document += "- Agent: " + mission.assigned_adapter;
  if (mission.assigned_model) document += " (" + *mission.assigned_model + ")";
  document += "\n- Mode: " + mission.mode + "\n";
  document += "- Started: " + mission.created_at + "\n";
  if (mission.completed_at) document += "- Completed: " + *mission.completed_at + "\n";
  document += "- Tokens: " + std::to_string(mission.tokens_in + mission.tokens_out) + "\n\n";
  document += "## Result\n\n";
  // The summary stands in only when result_content is null; content stored as an empty string goes
  // on to the placeholder below.
  std::string body = mission.result_content.value_or(mission.result_summary.value_or(""));
  document += body.empty() ? "No content returned." : body;
  document += "\n";
  // With exceptions off, malformed JSON gives a discarded value that is not an array, so the
  // section is left out and the rest of the document still comes.
  nlohmann::json findings = nlohmann::json::parse(mission.key_findings, nullptr, false);
  if (findings.is_array() && !findings.empty()) {
    document += "\n## Key findings\n\n";
    for (const nlohmann::json& finding : findings) {
      if (finding.is_string()) document += "- " + finding.get<std::string>() + "\n";
    }
  }
  return document;
}

std::vector<PlanRepository::NewStep> plan_steps(std::string_view result) {
  std::vector<PlanRepository::NewStep> numbered_steps;
  std::vector<PlanRepository::NewStep> bulleted_steps;
  std::size_t start = 0;
  // The <= gives one last empty line when the result is empty or ends in a newline; list_item
  // refuses it, and start then passes the size and ends the loop.
  while (start <= result.size()) {
    std::size_t end = result.find('\n', start);
    if (end == std::string_view::npos) end = result.size();
    std::string_view line = result.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto item = list_item(line, true); item && numbered_steps.size() < most_plan_steps)
      numbered_steps.push_back({trimmed_step(std::string(*item)), std::nullopt});
    else if (auto bullet = list_item(line, false); bullet && bulleted_steps.size() < most_plan_steps)
      bulleted_steps.push_back({trimmed_step(std::string(*bullet)), std::nullopt});
    start = end + 1;
  }
  // One numbered step is enough to drop the bullets: "1. Build", "- compile", "2. Test" gives
  // Build and Test.
  return numbered_steps.empty() ? bulleted_steps : numbered_steps;
}

}  // namespace kestrune::sidecar
