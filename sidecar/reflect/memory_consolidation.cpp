/*
 * Turns the raw output text of finished runs into one JSON report. consolidate_learnings passes
 * each output to learning_items, which goes through it line by line and lets heading_of switch
 * collecting on or off. The items are then counted per role under the key that comparable makes,
 * so wording that differs in case or spacing counts as one learning. learning_items already drops
 * repeats by that same key, so one run adds at most 1 to a learning's count.
 */
#include "sidecar/reflect/memory_consolidation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

namespace kestrune::sidecar {

namespace {

// Counted in bytes, not characters.
constexpr std::size_t longest_learning = 300;
// Doubles as the result of project_name when no run names a repository; consolidate_learnings
// compares against it to decide on its second attempt.
constexpr std::string_view no_project = "All projects";

std::string_view consolidation_trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// Lower case with every run of white space made one blank: two runs saying the same thing match.
std::string comparable(std::string_view text) {
  // A blank is only remembered here and written when another character follows, so none is left at
  // either end: " Fixed  the\tBug " gives "fixed the bug".
  std::string key;
  bool blank = false;
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      blank = !key.empty();
      continue;
    }
    if (blank) key += ' ';
    blank = false;
    key += static_cast<char>(std::tolower(c));
  }
  return key;
}

struct HeadingLine {
  std::string name;       // comparable
  std::string_view rest;  // text after a bold heading on the same line
};

// Tells whether a trimmed line is a heading. A bold opening without its closing "**" is not one
// and stays ordinary text.
std::optional<HeadingLine> heading_of(std::string_view line) {
  if (line.starts_with('#')) {
    // A line of '#' alone is a heading with an empty name, so it ends the part being collected.
    std::size_t start = line.find_first_not_of('#');
    std::string_view name = start == std::string_view::npos ? std::string_view() : line.substr(start);
    while (!name.empty() && (name.back() == ':' || name.back() == '*')) name.remove_suffix(1);
    // The marks come off from the outside in: " **Key Findings:**" loses "**" and ":" at its end,
    // then the blank, then the leading "**", and compares as "key findings".
    std::string_view bare = consolidation_trimmed(name);
    while (bare.starts_with('*')) bare.remove_prefix(1);
    return HeadingLine{comparable(bare), {}};
  }
  if (line.starts_with("**")) {
    std::size_t close = line.find("**", 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(2, close - 2);
    while (!name.empty() && name.back() == ':') name.remove_suffix(1);
    // "**Key findings:** parser fixed" gives the name "key findings" and the rest "parser fixed",
    // which learning_items takes as the first item.
    std::string_view rest = line.substr(close + 2);
    while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
    return HeadingLine{comparable(name), consolidation_trimmed(rest)};
  }
  return std::nullopt;
}

std::string_view without_list_marker(std::string_view line) {
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))
    return consolidation_trimmed(line.substr(2));
  // A number counts as a marker only with '.' or ')' and a blank after it: "12. text" gives
  // "text", while "3.5 seconds" stays whole.
  std::size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  if (digits > 0 && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
      line[digits + 1] == ' ')
    return consolidation_trimmed(line.substr(digits + 2));
  return line;
}

// Cut at a character boundary of UTF-8, so a long learning never ends in half a character.
std::string consolidation_shortened(std::string_view text) {
  if (text.size() <= longest_learning) return std::string(text);
  // text[end] is the first byte left out. If a three-byte character fills bytes 299 to 301, byte
  // 300 is a continuation byte, so end steps back to 299 and the whole character goes.
  std::size_t end = longest_learning;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The folder name most runs share. On a tie the name that reached the count first stays, since a
// later one must exceed it.
std::string project_name(const std::vector<FinishedRunText>& runs) {
  std::map<std::string, int> counts;
  std::string best;
  int most = 0;
  for (const FinishedRunText& run : runs) {
    if (!run.repository || run.repository->empty()) continue;
    // A path with a trailing slash, such as "/work/app/", has an empty filename; its parent path
    // is "/work/app", which gives "app".
    std::string name = std::filesystem::path(*run.repository).lexically_normal().filename().string();
    if (name.empty())
      name = std::filesystem::path(*run.repository).lexically_normal().parent_path().filename().string();
    if (name.empty()) continue;
    if (int seen = ++counts[name]; seen > most) {
      most = seen;
      best = name;
    }
  }
  return most == 0 ? std::string(no_project) : best;
}

}  // namespace

std::vector<std::string> learning_items(std::string_view output) {
  std::vector<std::string> items;
  std::set<std::string> seen;
  auto add = [&](std::string_view text) {
    // Shortened before the comparison, so two long texts that agree in the part kept count as one
    // item.
    std::string item = consolidation_shortened(text);
    if (!item.empty() && seen.insert(comparable(item)).second) items.push_back(std::move(item));
  };
  bool collecting = false;
  std::size_t from = 0;
  // The last line may lack a line break: end becomes size(), from then passes it, and the loop
  // stops.
  while (from <= output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = consolidation_trimmed(output.substr(from, end - from));
    from = end + 1;
    if (auto heading = heading_of(line)) {
      // Any other heading sets this to false, so a part ends where the next heading begins.
      collecting = heading->name == "what changed" || heading->name == "key findings";
      if (collecting && !heading->rest.empty()) add(without_list_marker(heading->rest));
      continue;
    }
    if (collecting && !line.empty()) add(without_list_marker(line));
  }
  return items;
}

nlohmann::json consolidate_learnings(const std::vector<FinishedRunText>& runs) {
  struct Learning {
    std::string summary;
    int runs = 0;
  };
  // Categories in the order their roles first appear; learnings in the order first seen.
  std::vector<std::string> roles;
  std::map<std::string, std::vector<Learning>> categories;
  // For each role, the comparable text and its index in that role's list. An index stays right
  // when push_back moves the list's storage; a pointer would not.
  std::map<std::string, std::map<std::string, std::size_t>> places;
  // The project is the one the learnings came from, or else the one the runs worked on.
  std::vector<FinishedRunText> taught;
  for (const FinishedRunText& run : runs) {
    std::vector<std::string> items = learning_items(run.output);
    if (items.empty()) continue;
    taught.push_back(run);
    const std::string role = run.pipeline_role.empty() ? "general" : run.pipeline_role;
    if (!categories.contains(role)) roles.push_back(role);
    std::vector<Learning>& learnings = categories[role];
    for (const std::string& item : items) {
      // size() is the index the learning gets if it is new. A known key keeps its old index, and
      // the wording first seen stays the summary.
      auto [place, added] = places[role].try_emplace(comparable(item), learnings.size());
      if (added) learnings.push_back({item, 0});
      ++learnings[place->second].runs;
    }
  }
  nlohmann::json grouped = nlohmann::json::object();
  // Counts learnings per role, so one found under two roles counts twice.
  std::size_t count = 0;
  for (const std::string& role : roles) {
    nlohmann::json list = nlohmann::json::array();
    for (const Learning& learning : categories[role]) {
      // One run makes a learning a guess (0.5); each run that repeats it makes it surer, never certain.
      double confidence = static_cast<double>(learning.runs) / static_cast<double>(learning.runs + 1);
      // Rounded to two decimals: 1 run gives 0.5, 2 runs give 0.67 and 3 runs give 0.75.
      list.push_back(
          {{"summary", learning.summary},
           {"confidence", std::round(confidence * 100.0) / 100.0},
           {"detail", "Seen in " + std::to_string(learning.runs) + (learning.runs == 1 ? " run" : " runs")}});
      ++count;
    }
    grouped[role] = std::move(list);
  }
  std::string project = project_name(taught);
  if (project == no_project) project = project_name(runs);
  return {{"projectName", project}, {"learningsCount", count}, {"categories", std::move(grouped)}};
}

}  // namespace kestrune::sidecar
