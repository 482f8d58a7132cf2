/*
 * Builds the prompt a mission's agent is given and reads the agent's output back into a body, a
 * summary, key findings and a cost. The two directions depend on each other: mission_prompt asks
 * for a "Key findings" list and mission_outcome looks for that heading, so their wording must
 * agree. mission_outcome makes two passes, first dropping progress lines, then reading what
 * remains for the summary and findings. No state is kept between calls.
 */
#include "sidecar/missions/mission_result.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/runs/progress_lines.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_result_summary = 500;

std::string_view mode_instruction(std::string_view mode) {
  if (mode == "research")
    return "Research the request below: gather what the project and your knowledge say about it and "
           "report what you found, with sources where you have them.";
  if (mode == "audit")
    return "Audit the request below: look for faults, risks and weak spots and report each with where "
           "it is and how serious it is.";
  if (mode == "plan")
    return "Plan the request below: write a step-by-step plan with numbered steps; change no files.";
  return "Carry out the request below.";
}

std::string_view trimmed_view(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The text of a Markdown list item ("- x", "* x", "+ x", "1. x", "1) x"), or none.
std::optional<std::string_view> result_list_item(std::string_view line) {
  line = trimmed_view(line);
  if (line.size() > 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ')
    return trimmed_view(line.substr(2));
  // npos here means the line is empty or digits throughout; the length check keeps line[digits +
  // 1] in range.
  std::size_t digits = line.find_first_not_of("0123456789");
  if (digits > 0 && digits != std::string_view::npos && digits + 1 < line.size() &&
      (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ')
    return trimmed_view(line.substr(digits + 2));
  return std::nullopt;
}

// A heading line's text without its marks: "## Key findings", "**Key findings**", "Key findings:".
std::optional<std::string> heading_text(std::string_view line) {
  line = trimmed_view(line);
  if (line.starts_with('#')) return std::string(trimmed_view(line.substr(line.find_first_not_of('#'))));
  if (line.size() > 4 && line.starts_with("**") && line.ends_with("**"))
    return std::string(trimmed_view(line.substr(2, line.size() - 4)));
  return std::nullopt;
}

bool is_key_findings_heading(std::string_view line) {
  // A line without heading marks is compared too, so plain "Key findings:" counts. The colon goes
  // after the marks, so "**Key findings:**" matches as well.
  std::string text = heading_text(line).value_or(std::string(trimmed_view(line)));
  while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
  for (char& letter : text) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  return text == "key findings";
}

// Cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string result_dollars(double cost) {
  if (cost <= 0) return "";
  if (cost < 0.001) return "<$0.001";
  char text[64];
  // Below a cent a third decimal is kept, so 0.004 reads "$0.004" rather than "$0.00".
  std::snprintf(text, sizeof text, cost < 0.01 ? "$%.3f" : "$%.2f", cost);
  return text;
}

}  // namespace

std::string mission_prompt(const MissionPrompt& request) {
  std::string prompt(mode_instruction(request.mode));
  prompt += request.sandbox_write ? " You may change files in this folder."
                                  : " Do not change any files: this run is read-only.";
  prompt += "\nEnd with a \"Key findings\" list.\n\nRequest:\n" + request.intent + "\n";
  if (!request.attachments.empty()) {
    prompt += "\nAttached files (relative to this folder):\n";
    for (const std::string& path : request.attachments) prompt += "- " + path + "\n";
  }
  if (request.follow_up_context && !request.follow_up_context->empty())
    prompt += "\nEarlier in this conversation:\n" + *request.follow_up_context + "\n";
  return prompt;
}

// mission_run_request names the run's branch with this and calls it again for the stored note, so
// the same id must give the same name.
std::string mission_branch(std::string_view mission_id) { return "kestrune/" + std::string(mission_id); }

std::string mission_branch_note(std::string_view branch) {
  std::string name(branch);
  // Opens with a blank line and a rule because it follows a result; the caller adds it after
  // mission_outcome has cut the body, so the cut can't remove it.
  return "\n\n---\n\nThis change is on the branch `" + name +
         "`, not in the project folder yet. To bring it into the project, merge that branch there, for "
         "example with `git merge " +
         name + "`.";
}

MissionOutcome mission_outcome(std::string_view output) {
  MissionOutcome outcome;
  std::string answer;
  std::string_view rest = output;
  while (!rest.empty()) {
    std::string_view line =
        rest.substr(0, rest.find('\n') == std::string_view::npos ? rest.size() : rest.find('\n') + 1);
    rest.remove_prefix(line.size());
    if (progress_line(line).kind == ProgressKind::none) answer += line;
  }
  // Only the body is cut here; the scan below reads the whole answer, so findings listed beyond
  // the limit are still collected.
  outcome.content = cut(answer, longest_result_content);
  bool in_findings = false;
  rest = answer;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may have no newline to step over, and remove_prefix beyond the end is
    // undefined, hence the min.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (is_key_findings_heading(line)) {
      in_findings = true;
      continue;
    }
    if (in_findings) {
      if (auto item = result_list_item(line)) {
        if (!item->empty()) outcome.key_findings.emplace_back(*item);
        continue;
      }
      // Another heading closes the section; plain text inside it is passed over without closing
      // it, and can't become the summary.
      if (heading_text(line)) in_findings = false;
      continue;
    }
    std::string_view text = trimmed_view(line);
    // The summary is one line, the first outside the findings that is neither heading nor list
    // item.
    if (outcome.summary.empty() && !text.empty() && !heading_text(line) && !result_list_item(line))
      outcome.summary = cut(text, longest_result_summary);
  }
  return outcome;
}

nlohmann::json mission_cost_estimate(std::string_view adapter, std::int64_t tokens_in,
                                     std::int64_t tokens_out, std::optional<double> reported_total) {
  // An agent of no price of its own (a custom agent) is estimated at the first CLI's.
  const AgentAdapter* agent = built_in_agent(adapter);
  // A built-in agent that gives no price takes a default TokenPrice; the first CLI stands in just
  // for an id that is not built in.
  TokenPrice price = (agent != nullptr ? agent : cli_agents().front())->price().value_or(TokenPrice{});
  double input = static_cast<double>(tokens_in) / 1'000'000 * price.input_per_million;
  double output = static_cast<double>(tokens_out) / 1'000'000 * price.output_per_million;
  if (reported_total) {
    double priced = input + output;
    // Priced at 2 in and 6 out with 4 reported, input is 4 * 2 / 8 = 1 and output the remaining 3,
    // so the parts add up to the reported total. With nothing priced the whole figure goes to
    // input, which also avoids dividing by zero.
    input = priced > 0 ? *reported_total * input / priced : *reported_total;
    output = *reported_total - input;
  }
  return {{"input_cost", input},
          {"output_cost", output},
          {"total_cost", input + output},
          {"formatted", result_dollars(input + output)}};
}

}  // namespace kestrune::sidecar
