/*
 * Stores verification reports and derives the project's security findings, gate and history from
 * them. keep_verify_report writes the report to the task and adds it as a scan; the reading
 * functions load scans through scans_where and work the findings out afresh with findings_of.
 * Findings are therefore not stored: an acknowledgement refers to one by scan id and hash, and
 * project_findings joins the two again. security_summary expects the list project_findings made
 * for the same project. Since the hash is recomputed at each read, changing what goes into it
 * would detach the acknowledgements already stored.
 */
#include "sidecar/security/security_findings.h"

#include <algorithm>
#include <map>

#include "sidecar/security/consequences.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"
#include "sidecar/text/text_values.h"

namespace kestrune::sidecar {

using Json = nlohmann::json;

namespace {

struct Advice {
  // Compared exactly, including case, with the "patternName" in a report; a renamed pattern falls
  // back to the general advice.
  std::string_view pattern;
  std::string_view what;  // followed by " was added in <file>."
  std::string_view remediation;
};

constexpr Advice advice_table[] = {
    {"Private key block", "A private key",
     "Remove the key from the change, treat it as exposed and replace it; keep keys in a secret store, "
     "outside "
     "the repository."},
    {"AWS access key", "An AWS access key",
     "Deactivate the key in AWS IAM, create a new one, and read it from the environment or a secret "
     "manager."},
    {"GitHub token", "A GitHub token",
     "Revoke the token in GitHub's developer settings, create a new one with the fewest scopes needed, and "
     "read "
     "it from the environment."},
    {"API secret key", "An API secret key",
     "Revoke the key at its provider, issue a new one, and load it from an environment variable or a secret "
     "manager."},
    {"Slack token", "A Slack token",
     "Revoke the token in the Slack app's settings, issue a new one, and keep it out of the code."},
    {"Password assignment", "A password in plain text",
     "Move the password into configuration that is not committed, and change it if it was ever used."},
};
// Used for secrets without an entry in the table and for all additional findings.
constexpr std::string_view other_remediation =
    "Look at the change, remove what should not be committed, and replace any exposed value.";

// The pointer leads into the constant table and stays valid; null means there is no specific
// advice, and the caller must check for it.
const Advice* advice_for(std::string_view pattern) {
  for (const Advice& advice : advice_table)
    if (advice.pattern == pattern) return &advice;
  return nullptr;
}

// A missing key and a value that is not a string both give an empty text, so a malformed report
// does not throw here.
std::string finding_text_of(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool auto_blocks(const Json& report) {
  if (!report.is_object()) return false;
  auto found = report.find("autoBlock");
  return found != report.end() && found->is_boolean() && found->get<bool>();
}

// Decides whether one finding blocks. This is separate from the report's own "autoBlock" flag,
// which auto_blocks reads.
bool blocks(std::string_view severity) { return severity == "critical" || severity == "high"; }

struct Scan {
  std::string id;
  std::string task_id;
  std::string task_title;
  // Holds a discarded value when the stored text does not parse, so readers test is_object before
  // they look inside.
  Json report;
  std::string run_at;
};

// The condition is pasted into the SQL, so pass only fixed text written in this code; what varies
// goes through the bound ?1. The newest scan comes first, with the id settling equal times, and
// security_summary relies on that order. Scans whose task or goal is gone drop out through the
// joins.
Result<std::vector<Scan>> scans_where(Connection& connection, std::string_view condition,
                                      std::string_view value) {
  auto statement = connection.prepare(
      "SELECT v.id, v.task_id, t.title, v.report_json, v.run_at FROM verify_results v"
      " JOIN tasks t ON t.id = v.task_id JOIN goals g ON g.id = t.goal_id WHERE " +
      std::string(condition) + " ORDER BY v.run_at DESC, v.id DESC");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(value);
  return collect_rows(*statement, [](Statement& row) {
    return Scan{row.text(0), row.text(1), row.text(2), Json::parse(row.text(3), nullptr, false), row.text(4)};
  });
}

// The findings of one scan, without their acknowledgements.
std::vector<SecurityFindingRecord> findings_of(const Scan& scan) {
  // A report that did not parse, or has no "securityCheck" object, gives no findings rather than
  // an error.
  std::vector<SecurityFindingRecord> findings;
  if (!scan.report.is_object()) return findings;
  auto check = scan.report.find("securityCheck");
  if (check == scan.report.end() || !check->is_object()) return findings;
  const Json& security = *check;
  auto add = [&](std::string severity, std::string pattern, std::string description, std::string remediation,
                 std::string match) {
    SecurityFindingRecord finding;
    finding.verify_result_id = scan.id;
    // The hash names the finding within its scan; the same three parts give the same hash again.
    finding.hash = digest_of_parts({scan.id, pattern, match});
    // Has to be worked out before the next line moves the severity away; likewise the hash above
    // reads the match before it is moved.
    finding.auto_block = blocks(severity);
    finding.severity = std::move(severity);
    finding.description = std::move(description);
    finding.task_id = scan.task_id;
    finding.task_title = scan.task_title;
    finding.remediation = std::move(remediation);
    finding.match = std::move(match);
    findings.push_back(std::move(finding));
  };
  if (auto secrets = security.find("secretFindings"); secrets != security.end() && secrets->is_array()) {
    for (const Json& secret : *secrets) {
      // Entries that are not objects are skipped, so one bad entry does not hide the others.
      if (!secret.is_object()) continue;
      std::string pattern = finding_text_of(secret, "patternName");
      std::string file = finding_text_of(secret, "file");
      const Advice* advice = advice_for(pattern);
      // A known pattern uses the table's wording, an unknown one its own name, and a missing one
      // "A secret". With "GitHub token" and the file "ci.yml" the description reads "A GitHub
      // token was added in ci.yml."; with neither it is "A secret was added in the change."
      std::string what = advice ? std::string(advice->what) : (pattern.empty() ? "A secret" : pattern);
      // The severity is taken as the report gives it. If it is missing, the finding does not block
      // and enters none of the summary's four counts, but it still keeps the gate from "pass".
      add(finding_text_of(secret, "severity"), pattern,
          what + " was added in " + (file.empty() ? "the change" : file) + ".",
          std::string(advice ? advice->remediation : other_remediation),
          finding_text_of(secret, "matchedTextRedacted"));
    }
  }
  if (auto more = security.find("additionalFindings"); more != security.end() && more->is_array()) {
    for (const Json& extra : *more) {
      // An entry may be a plain string or an object with a "description"; anything else yields an
      // empty text and is skipped.
      std::string description =
          extra.is_string() ? extra.get<std::string>() : finding_text_of(extra, "description");
      if (description.empty()) continue;
      // These always get "medium", so they can bring the gate to "warn" but never to "fail".
      add("medium", "additional", description, std::string(other_remediation), "");
    }
  }
  return findings;
}

Json finding_json(const SecurityFindingRecord& finding) {
  Json entry = {{"verifyResultId", finding.verify_result_id},
                {"hash", finding.hash},
                {"severity", finding.severity},
                {"description", finding.description},
                {"taskId", finding.task_id},
                {"taskTitle", finding.task_title},
                {"autoBlock", finding.auto_block},
                {"acknowledged", finding.acknowledgment_id.has_value()},
                {"remediation", finding.remediation}};
  // The id is what revoke_acknowledgement needs later, so it is sent along with the reason; both
  // keys are absent on an open finding.
  if (finding.acknowledgment_id) {
    entry["acknowledgmentId"] = *finding.acknowledgment_id;
    entry["acknowledgmentReason"] = finding.acknowledgment_reason.value_or("");
  }
  if (!finding.match.empty()) entry["match"] = finding.match;
  return entry;
}

// Counts the raw entries of both lists, including malformed ones that findings_of leaves out, so
// the number can be higher than the findings listed.
std::size_t finding_count(const Json& report) {
  // The order of these tests matters: on a constant JSON value, operator[] must not be used with a
  // missing key, so contains has to come first.
  if (!report.is_object() || !report.contains("securityCheck") || !report["securityCheck"].is_object())
    return 0;
  std::size_t count = 0;
  for (const char* list : {"secretFindings", "additionalFindings"}) {
    auto found = report["securityCheck"].find(list);
    if (found != report["securityCheck"].end() && found->is_array()) count += found->size();
  }
  return count;
}

// A report without a security check, or with one that names no status, counts as "pass".
std::string security_status(const Json& report) {
  if (!report.is_object() || !report.contains("securityCheck") || !report["securityCheck"].is_object())
    return "pass";
  std::string status = finding_text_of(report["securityCheck"], "status");
  return status.empty() ? "pass" : status;
}

}  // namespace

Result<std::optional<std::string>> keep_verify_report(Connection& connection, std::string_view task_id,
                                                      std::string report, bool while_running) {
  // The rule block goes in before anything is stored, so the task and its scan hold the same text
  // and a new report cannot drop an existing block.
  auto blocked = report_with_rule_block(connection, task_id, std::move(report));
  if (!blocked) return std::unexpected(blocked.error());
  // With while_running, a report that arrives after the task has left 'running' changes no row and
  // is dropped.
  auto kept = connection.prepare(
      while_running ? "UPDATE tasks SET verify_json = ?2 WHERE id = ?1 AND status = 'running'"
                    : "UPDATE tasks SET verify_json = ?2 WHERE id = ?1");
  if (!kept) return std::unexpected(kept.error());
  if (auto stored = kept->bind(task_id, *blocked).run(); !stored) return std::unexpected(stored.error());
  // Must be asked right after the UPDATE, before another statement changes the count. The empty
  // answer tells the caller that nothing was kept, and no scan is added either.
  if (connection.changes() == 0) return std::optional<std::string>();
  // The task keeps just its latest report, while each call adds a scan here. If this insert fails,
  // the update above stands unless the caller's transaction is rolled back.
  auto scan = connection.prepare(
      "INSERT INTO verify_results (id, task_id, report_json, run_at) VALUES (?1, ?2, ?3, ?4)");
  if (!scan) return std::unexpected(scan.error());
  if (auto stored = scan->bind(new_record_id("verify"), task_id, *blocked, now_iso8601()).run(); !stored)
    return std::unexpected(stored.error());
  // Moved only now, after both statements have used the text.
  return std::optional<std::string>(std::move(*blocked));
}

Result<std::vector<SecurityFindingRecord>> project_findings(Connection& connection,
                                                            std::string_view project_id) {
  // Takes in every scan of the project, not just the latest of each task, so a task scanned twice
  // can show the same problem twice, each with its own scan id and hash.
  auto scans = scans_where(connection, "g.project_id = ?1", project_id);
  if (!scans) return std::unexpected(scans.error());
  auto statement = connection.prepare(
      "SELECT a.verify_result_id, a.finding_hash, a.id, a.reason FROM security_acknowledgements a"
      " JOIN verify_results v ON v.id = a.verify_result_id JOIN tasks t ON t.id = v.task_id"
      " JOIN goals g ON g.id = t.goal_id WHERE g.project_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(project_id);
  auto acknowledged = collect_rows(*statement, [](Statement& row) {
    // Scan id and hash together form the key, since an acknowledgement holds for one scan only.
    // The line break keeps the two parts apart, and the lookup below must join them the same way.
    return std::pair(row.text(0) + "\n" + row.text(1), std::pair(row.text(2), row.text(3)));
  });
  if (!acknowledged) return std::unexpected(acknowledged.error());
  std::map<std::string, std::pair<std::string, std::string>> by_finding(acknowledged->begin(),
                                                                        acknowledged->end());
  std::vector<SecurityFindingRecord> findings;
  for (const Scan& scan : *scans) {
    // findings_of returns a fresh list, so its elements can be filled in and moved out without
    // touching the scan.
    for (SecurityFindingRecord& finding : findings_of(scan)) {
      if (auto found = by_finding.find(finding.verify_result_id + "\n" + finding.hash);
          found != by_finding.end()) {
        finding.acknowledgment_id = found->second.first;
        finding.acknowledgment_reason = found->second.second;
      }
      findings.push_back(std::move(finding));
    }
  }
  return findings;
}

Json findings_answer(const std::vector<SecurityFindingRecord>& findings) {
  Json list = Json::array();
  for (const SecurityFindingRecord& finding : findings) list.push_back(finding_json(finding));
  return {{"findings", list}};
}

Result<Json> security_summary(Connection& connection, std::string_view project_id,
                              const std::vector<SecurityFindingRecord>& findings) {
  // Starts with all four severities so that each appears in the answer even at zero; a finding
  // with another severity is not counted.
  std::map<std::string, std::int64_t> counts = {{"critical", 0}, {"high", 0}, {"medium", 0}, {"low", 0}};
  bool blocking = false, standing = false;
  for (const SecurityFindingRecord& finding : findings) {
    if (auto count = counts.find(finding.severity); count != counts.end()) ++count->second;
    // Acknowledged findings are counted above but no longer affect the gate. With an acknowledged
    // critical finding and an open medium one, the answer has critical 1, medium 1 and the gate
    // "warn".
    if (finding.acknowledgment_id) continue;
    standing = true;
    blocking = blocking || finding.auto_block;
  }
  auto scans = scans_where(connection, "g.project_id = ?1", project_id);
  if (!scans) return std::unexpected(scans.error());
  // Each task once, as its latest scan found it.
  Json tasks = Json::array();
  // Scans come newest first, so the first one met for a task is its latest and the later ones are
  // passed over.
  std::vector<std::string> listed;
  for (const Scan& scan : *scans) {
    if (std::ranges::find(listed, scan.task_id) != listed.end()) continue;
    listed.push_back(scan.task_id);
    // These fields come from the report itself, so acknowledging a finding can change the gate but
    // not a task's "autoBlock" or count.
    tasks.push_back({{"taskId", scan.task_id},
                     {"taskTitle", scan.task_title},
                     {"securityStatus", security_status(scan.report)},
                     {"findingCount", finding_count(scan.report)},
                     {"autoBlock", auto_blocks(scan.report)}});
  }
  // Open findings of high or critical severity give "fail", other open ones "warn"; "pass" needs
  // every finding acknowledged, or none at all.
  return Json{{"gate", blocking   ? "fail"
                       : standing ? "warn"
                                  : "pass"},
              {"critical", counts["critical"]},
              {"high", counts["high"]},
              {"medium", counts["medium"]},
              {"low", counts["low"]},
              {"tasks", tasks}};
}

Result<Json> scan_history(Connection& connection, std::string_view project_id) {
  auto scans = scans_where(connection, "g.project_id = ?1", project_id);
  if (!scans) return std::unexpected(scans.error());
  Json history = Json::array();
  // Unlike the summary, this lists every scan, so a task appears once per stored report, newest
  // first.
  for (const Scan& scan : *scans) {
    Json entry = {{"verifyResultId", scan.id},
                  {"taskId", scan.task_id},
                  {"taskTitle", scan.task_title},
                  {"runAt", scan.run_at},
                  {"securityStatus", security_status(scan.report)},
                  {"findingCount", finding_count(scan.report)},
                  {"autoBlock", auto_blocks(scan.report)}};
    if (scan.report.is_object()) {
      // When a consequence rule blocked the merge, this is the sentence report_with_rule_block
      // wrote, naming the rule. An empty reason is left out.
      std::string reason = finding_text_of(scan.report, "autoBlockReason");
      if (!reason.empty()) entry["autoBlockReason"] = reason;
    }
    history.push_back(std::move(entry));
  }
  return Json{{"history", history}};
}

Result<Acknowledgement> acknowledge_finding(Connection& connection, std::string_view verify_result_id,
                                            std::string_view finding_hash, std::string_view reason) {
  auto scans = scans_where(connection, "v.id = ?1", verify_result_id);
  if (!scans) return std::unexpected(scans.error());
  // Works the scan's findings out again and compares hashes, so an acknowledgement is stored only
  // for a finding the scan really has. An unknown scan id gives the same outcome as an unknown
  // hash.
  bool known = !scans->empty() && std::ranges::any_of(findings_of(scans->front()), [&](const auto& finding) {
    return finding.hash == finding_hash;
  });
  if (!known) return Acknowledgement{AcknowledgeOutcome::unknown_finding, ""};
  std::string id = new_record_id("ack");
  // The id is new each time, so noticing a repeat needs the table to hold scan and hash unique
  // together.
  auto stored = connection.prepare(
      "INSERT OR IGNORE INTO security_acknowledgements (id, verify_result_id, finding_hash, reason, "
      "created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stored) return std::unexpected(stored.error());
  if (auto kept = stored->bind(id, verify_result_id, finding_hash, reason, now_iso8601()).run(); !kept)
    return std::unexpected(kept.error());
  // An ignored insert changes no row, which is how a second acknowledgement shows. The first one
  // and its reason stay, and no id is returned, because the new one was never stored.
  if (connection.changes() == 0) return Acknowledgement{AcknowledgeOutcome::already_acknowledged, ""};
  return Acknowledgement{AcknowledgeOutcome::acknowledged, id};
}

Result<bool> revoke_acknowledgement(Connection& connection, std::string_view id) {
  auto removed = connection.prepare("DELETE FROM security_acknowledgements WHERE id = ?1");
  if (!removed) return std::unexpected(removed.error());
  if (auto done = removed->bind(id).run(); !done) return std::unexpected(done.error());
  // False means no acknowledgement had this id. After a removal the finding is open again at the
  // next read, since the gate is worked out from the stored rows each time.
  return connection.changes() > 0;
}

}  // namespace kestrune::sidecar
