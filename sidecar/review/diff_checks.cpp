/*
 * Scans a run's patch and changed files with plain text rules and turns the outcome into data for
 * a reviewer. secret_findings walks the patch line by line and redacts each match as it is found,
 * so verify_report handles only shortened text when it weighs those findings together with file
 * growth into one verdict. checklist_from_spec and risk_map stand apart: one picks list items out
 * of Markdown, the other grades files by path, kind of change and size. The one static is the
 * pattern table, built on first use and then only read.
 */
#include "sidecar/review/diff_checks.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace kestrune::sidecar {

namespace {

// Beyond this an added line is not scanned: enough for any minified file, and a bound on the work.
constexpr std::size_t longest_scanned_line = 1 << 20;

struct SecretPattern {
  const char* name;
  const char* severity;
  std::shared_ptr<const RE2> expression;
  // The length of the credential form's published fixed prefix, which stays readable; 0 for none.
  std::size_t prefix = 0;
};

// An initializer list copies its elements and RE2 cannot be copied, so each entry holds its
// expression through a shared_ptr. The static is initialised once even when threads race, and a
// const RE2 may be matched from several threads.
const std::vector<SecretPattern>& secret_patterns() {
  static const std::vector<SecretPattern> patterns = [] {
    auto pattern = [](const char* name, const char* severity, const char* expression,
                      std::size_t prefix = 0) {
      return SecretPattern{name, severity, std::make_shared<const RE2>(expression), prefix};
    };
    // A credential that works as it stands is as critical as a private key.
    return std::vector<SecretPattern>{
        pattern("Private key block", "critical", "-----BEGIN (?:[A-Z]+ )*PRIVATE KEY-----"),
        pattern("AWS access key", "critical", "\\bAKIA[0-9A-Z]{16}\\b", 4),
        pattern("GitHub token", "critical", "\\bgh[pousr]_[A-Za-z0-9]{36,}\\b", 4),
        pattern("API secret key", "critical", "\\bsk-[A-Za-z0-9_-]{20,}", 3),
        pattern("Slack token", "critical", "\\bxox[abprs]-[A-Za-z0-9-]{10,}", 5),
        pattern("Password assignment", "medium",
                "[Pp](?:ASSWORD|assword|ASSWD|asswd|WD|wd)[\"']?\\s*[:=]\\s*[\"'][^\"'\\s]{4,}[\"']"),
    };
  }();
  return patterns;
}

// Enough of the match to recognise it, never enough to use it: a credential keeps its form's fixed
// prefix and its last four characters, anything else at most its first four.
std::string redacted(std::string_view match, std::size_t prefix) {
  // With four characters shown at the end, the 12 leaves at least eight hidden. A 20-character AWS
  // key passes (20 >= 16) and shows AKIA, the stars and its last four; a 15-character Slack token
  // does not (15 < 17) and takes the short form below.
  if (prefix > 0 && match.size() >= prefix + 12)
    return std::string(match.substr(0, prefix)) + "****" + std::string(match.substr(match.size() - 4));
  // At most a quarter of the match: 10 characters show 2, 15 show 3, 16 or more show 4.
  std::size_t shown = std::min<std::size_t>(4, match.size() / 4);
  return std::string(match.substr(0, shown)) + "****";
}

std::string_view trimmed_line(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t\r");
  // A blank line has to leave here, since substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<SecretFinding> secret_findings(std::string_view patch) {
  std::vector<SecretFinding> findings;
  std::string file;
  std::string_view rest = patch;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack a newline; line.size() + 1 is then one more than what is left, and
    // min keeps remove_prefix in range.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // Tested before the leading '+' below, which a file header would pass too. The name holds for
    // the added lines that follow, until the next header.
    if (line.starts_with("+++ ")) {
      std::string_view name = line.substr(4);
      file = std::string(name.starts_with("b/") ? name.substr(2) : name);
      continue;
    }
    if (!line.starts_with('+')) continue;
    std::string_view added = line.substr(1, longest_scanned_line);
    for (const SecretPattern& pattern : secret_patterns()) {
      re2::StringPiece match;
      // The search resumes where the last match ended, so two tokens on one line give two
      // findings. No pattern matches empty text, so from moves forward each time. Patterns are
      // tried independently: a quoted password that is itself an sk- key is reported under both
      // names.
      for (std::size_t from = 0; from < added.size() && pattern.expression->Match(added, from, added.size(),
                                                                                  RE2::UNANCHORED, &match, 1);
           from = static_cast<std::size_t>(match.data() - added.data()) + match.size())
        findings.push_back(
            {file, pattern.severity, pattern.name, redacted(std::string_view(match), pattern.prefix)});
    }
  }
  return findings;
}

nlohmann::json verify_report(const RunDiff& diff) {
  std::vector<SecretFinding> secrets = secret_findings(diff.patch);
  // Made an array explicitly, because a default json value is null and a report without findings
  // must still carry [].
  nlohmann::json secret_list = nlohmann::json::array();
  const SecretFinding* blocking = nullptr;
  for (const SecretFinding& secret : secrets) {
    secret_list.push_back({{"file", secret.file},
                           {"severity", secret.severity},
                           {"patternName", secret.pattern_name},
                           {"matchedTextRedacted", secret.matched_text_redacted}});
    // The pointer reaches into secrets, so that vector must not change while blocking is in use.
    // The first blocking finding alone is named in the reason; secret_list carries them all.
    if (!blocking && (secret.severity == "critical" || secret.severity == "high")) blocking = &secret;
  }
  nlohmann::json complexity = nlohmann::json::array();
  for (const ChangedFile& file : diff.files) {
    // Exactly 400 added lines pass, 401 are reported.
    if (file.lines_added > largest_growth)
      complexity.push_back(file.path + " grew by " + std::to_string(file.lines_added) +
                           " lines; consider splitting it.");
  }
  std::string security_status = blocking ? "fail" : secrets.empty() ? "pass" : "warn";
  std::string perf_status = complexity.empty() ? "pass" : "warn";
  nlohmann::json report = {
      {"securityCheck",
       {{"status", security_status},
        {"additionalFindings", nlohmann::json::array()},
        {"secretFindings", secret_list}}},
      {"perfCheck", {{"status", perf_status}, {"complexityIssues", complexity}, {"notes", ""}}},
      {"bugCheck",
       {{"status", "skipped"},
        {"testsRun", 0},
        {"testsPassed", 0},
        {"testsFailed", 0},
        {"failedTestNames", nlohmann::json::array()},
        {"notes", "No tests were run: the change was only scanned."}}},
  };
  if (blocking) {
    report["overall"] = "fail";
    report["autoBlock"] = true;
    report["autoBlockReason"] = "A " + blocking->severity + " secret (" + blocking->pattern_name +
                                ") was added in " + blocking->file + ".";
  } else {
    // Nothing blocks on this branch, so lesser secrets and grown files end in a warning at most.
    report["overall"] = secrets.empty() && complexity.empty() ? "pass" : "warn";
    report["autoBlock"] = false;
    report["autoBlockReason"] = nullptr;
  }
  return report;
}

std::vector<std::string> checklist_from_spec(std::string_view content) {
  std::vector<std::string> items;
  std::string_view rest = content;
  while (!rest.empty() && items.size() < most_checklist_items) {
    // Trimming first lets indented, nested items count like top-level ones.
    std::string_view line = trimmed_line(rest.substr(0, rest.find('\n')));
    rest.remove_prefix(
        std::min(rest.size(), rest.find('\n') == std::string_view::npos ? rest.size() : rest.find('\n') + 1));
    std::string_view text;
    if (line.size() > 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
      text = line.substr(2);
    } else {
      // For "12. Add tests" digits is 2, the dot is at 2, the space at 3 and the text starts at 4.
      // npos means a blank line or one of digits alone; the size test keeps line[digits + 1] in
      // range.
      std::size_t digits = line.find_first_not_of("0123456789");
      if (digits == 0 || digits == std::string_view::npos || digits + 1 >= line.size() ||
          (line[digits] != '.' && line[digits] != ')') || line[digits + 1] != ' ')
        continue;
      text = line.substr(digits + 2);
    }
    // A task list's box is the reviewer's to tick, not part of the item.
    for (std::string_view box : {"[ ] ", "[x] ", "[X] "}) {
      if (text.starts_with(box)) text.remove_prefix(box.size());
    }
    text = trimmed_line(text);
    if (!text.empty()) items.emplace_back(text);
  }
  return items;
}

nlohmann::json risk_map(const std::vector<ChangedFile>& files) {
  nlohmann::json entries = nlohmann::json::array();
  auto sensitive = [](std::string_view path) {
    for (std::string_view word : {"auth", "secret", "password", "token", "crypt", "security", "migration",
                                  ".env", "config", "Dockerfile", ".github/"}) {
      if (path.find(word) != std::string_view::npos) return true;
    }
    return false;
  };
  for (const ChangedFile& file : files) {
    std::int64_t lines = file.lines_added + file.lines_removed;
    std::string risk = "low";
    std::string reason = std::to_string(lines) + " lines changed";
    // The order decides: a deleted file under a sensitive path is high, while any other deleted
    // file is medium however many lines it had. After that, size counts: 50 lines stay low, 51 to
    // 200 are medium, 201 are high. A new file is called new only when it has at most 50.
    if (sensitive(file.path)) {
      risk = "high";
      reason = "touches security-sensitive or configuration code";
    } else if (file.change_type == "deleted") {
      risk = "medium";
      reason = "file deleted";
    } else if (lines > 200) {
      risk = "high";
      reason = "large change (" + std::to_string(lines) + " lines)";
    } else if (lines > 50) {
      risk = "medium";
      reason = "moderate change (" + std::to_string(lines) + " lines)";
    } else if (file.change_type == "added") {
      reason = "new file, " + reason;
    }
    entries.push_back({{"path", file.path}, {"risk", risk}, {"reason", reason}});
  }
  return entries;
}

}  // namespace kestrune::sidecar
