/*
 * Turns recorded agent activity into consequences. weigh_tool_calls sends each call through
 * anomalies_of and passes what it finds to weigh, which matches rules by category and severity,
 * records the anomaly and runs act for each match; weigh_change_size enters at weigh directly. The
 * effects meet in the database: blocks are read back by report_with_rule_block, trust by
 * quarantine_refusal. A stop is not carried out here but handed back as stop_reason. Several
 * functions write more than one row and return at the first failure, so undoing the earlier writes
 * is up to the caller's transaction.
 */
#include "sidecar/security/consequences.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "sidecar/security/consequence_rules.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Always weighed, whatever the project adds; they only record what they see.
const std::vector<ConsequenceRule>& built_in_rules() {
  // Static because weigh keeps pointers to these rules while it works. Each minimum severity is at
  // or below what the detectors report for that category; raising "medium" to "high" on the blast
  // radius rule would silence it, as weigh_change_size reports "medium".
  static const std::vector<ConsequenceRule> rules = {
      {"builtin:scope-violation", "Writes outside the worktree", "scope_violation", "high", "flag", "", true},
      {"builtin:destructive-command", "Destructive commands", "destructive_command", "high", "flag", "",
       true},
      {"builtin:secret-access", "Access to credential files", "secret_access", "high", "flag", "", true},
      {"builtin:blast-radius", "Changes past the blast radius", "blast_radius_exceeded", "medium", "flag", "",
       true},
  };
  return rules;
}

struct Anomaly {
  std::string category;
  std::string severity;
  std::string description;
  // Points into the rule list given to anomalies_of, so that list must outlive the anomaly and
  // must not grow or move meanwhile. Null means every rule of the category is considered.
  const ConsequenceRule* only_rule = nullptr;  // a pattern violation is one rule's own finding
};

// Judges a tool by its name alone, ignoring case: "MultiEdit" becomes "multiedit" and counts
// through "edit".
bool is_write(std::string_view tool) {
  std::string lower(tool);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("write") != std::string::npos || lower.find("edit") != std::string::npos ||
         lower.find("patch") != std::string::npos;
}

// Files that hold credentials: environment files, keys and the tools' credential stores.
bool names_credentials(std::string_view text) {
  static constexpr std::array<std::string_view, 10> names = {
      ".env",     ".pem",        ".key",   "id_rsa", "id_ed25519",
      "id_ecdsa", "credentials", ".npmrc", ".netrc", ".pgpass"};
  return std::ranges::any_of(names, [&](std::string_view name) {
    // Looks at every occurrence, not just the first: in ".environment/.env" the hit at 0 is
    // followed by a letter and passed over, and the one at 13 ends the text and counts.
    // ".env.local" counts too, since a dot is not a letter.
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      // ".env" must not be the start of a longer word such as ".environment".
      std::size_t end = at + name.size();
      if (name == ".env" && end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])))
        continue;
      return true;
    }
    return false;
  });
}

// Gives "tool path: command", leaving out what the call lacks, for example "Bash: cat .npmrc" when
// there is no path.
std::string call_text(const RecordedToolCall& call) {
  return call.record.tool_name + (call.record.target_path ? " " + *call.record.target_path : "") +
         (call.command ? ": " + *call.command : "");
}

// One call may yield several anomalies, one per kind of finding and one more per matching pattern
// rule; each is weighed on its own.
std::vector<Anomaly> anomalies_of(const RecordedToolCall& call,
                                  const std::vector<ConsequenceRule>& project_rules) {
  std::vector<Anomaly> found;
  const ToolCallRecord& record = call.record;
  // Being out of scope is not enough: a read outside the worktree raises nothing here. A write
  // without a path is described by its tool name instead.
  if (record.scope_status == "out_of_scope" && is_write(record.tool_name))
    found.push_back({"scope_violation", "high",
                     "Wrote outside its worktree: " + record.target_path.value_or(record.tool_name)});
  // The match was made before the call got here; this only turns it into an anomaly. Being
  // "critical", it also reaches project rules whose minimum is "critical", which the "high"
  // findings do not.
  if (record.destructive_match)
    found.push_back(
        {"destructive_command", "critical",
         "Destructive command (" + *record.destructive_match + "): " + call.command.value_or("")});
  if ((record.target_path && names_credentials(*record.target_path)) ||
      (call.command && names_credentials(*call.command)))
    found.push_back({"secret_access", "high", "Touched credentials: " + call_text(call)});
  for (const ConsequenceRule& rule : project_rules) {
    // An empty pattern has to be skipped, because find reports an empty string at position 0 of
    // every text and the rule would match every call that has a path or command.
    if (rule.category != "pattern_violation" || rule.pattern.empty()) continue;
    bool matched = (record.target_path && record.target_path->find(rule.pattern) != std::string::npos) ||
                   (call.command && call.command->find(rule.pattern) != std::string::npos);
    // The anomaly takes the rule's own minimum as its severity, so the severity test in weigh
    // holds for it by construction.
    if (matched)
      found.push_back({"pattern_violation", rule.severity_min,
                       "Matched the pattern \"" + rule.pattern + "\": " + call_text(call), &rule});
  }
  return found;
}

// Position in a list that runs from the mildest action to the strongest; an unknown action gets -1
// and so loses to every known one. Used to choose the action named on the anomaly record, not to
// decide which actions are carried out.
int action_rank(std::string_view action) {
  static constexpr std::array<std::string_view, 5> order = {"flag", "reduce_trust", "escalate_hitl",
                                                            "block_merge", "kill_task"};
  auto found = std::ranges::find(order, action);
  return found == order.end() ? -1 : static_cast<int>(found - order.begin());
}

// Returned by value: the caller has to keep the list alive as long as it uses anomalies made from
// it.
std::vector<ConsequenceRule> project_rules(const ProjectOfRun& project) {
  if (project.remote) return {};
  auto stored = read_project_rules(project.folder);
  // A file that cannot be used adds no rules; the built-in ones still hold.
  return stored ? enabled_rules(*stored) : std::vector<ConsequenceRule>{};
}

// Makes the record with the starting trust, or leaves an existing one as it is. The id is new on
// each call, so OR IGNORE needs the table to hold adapter and project unique; otherwise a second
// row would be added.
Result<void> ensure_trust(Connection& connection, std::string_view adapter, std::string_view project_id) {
  auto made = connection.prepare(
      "INSERT OR IGNORE INTO trust_scores (id, adapter, project_id, trust_thousandths, quarantined, "
      "updated_at)"
      " VALUES (?1, ?2, ?3, ?4, 0, ?5)");
  if (!made) return failure(made.error());
  return made->bind(new_record_id("trust"), adapter, project_id, first_trust, now_iso8601()).run();
}

// Moves the trust within 0 to 1; falling below the floor quarantines the agent, and only a reset
// by the user lifts it.
Result<void> move_trust(Connection& connection, std::string_view adapter, std::string_view project_id,
                        std::int64_t step) {
  // The record has to exist first, since an UPDATE that finds no row succeeds and the step would
  // be lost without an error.
  if (auto made = ensure_trust(connection, adapter, project_id); !made) return made;
  // The clamped sum is written twice because SQL reads the old trust on the right of every
  // assignment. Starting at 500, two reductions of 100 give 300, which is not below the floor; a
  // third gives 200 and sets the quarantine. The OR keeps it set when later approvals raise the
  // trust.
  auto moved = connection.prepare(
      "UPDATE trust_scores SET trust_thousandths = MAX(0, MIN(1000, trust_thousandths + ?3)),"
      " quarantined = quarantined OR MAX(0, MIN(1000, trust_thousandths + ?3)) < ?4, updated_at = ?5"
      " WHERE adapter = ?1 AND project_id = ?2");
  if (!moved) return failure(moved.error());
  return moved->bind(adapter, project_id, step, quarantine_below, now_iso8601()).run();
}

Result<void> insert_log(Connection& connection, std::string_view project_id, std::string_view adapter,
                        std::string_view rule_id, std::string_view action, std::string_view severity,
                        std::string_view detail) {
  auto logged = connection.prepare(
      "INSERT INTO consequence_log (id, project_id, adapter, rule_id, action_taken, severity, detail, "
      "created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!logged) return failure(logged.error());
  return logged
      ->bind(new_record_id("consequence"), project_id, adapter, rule_id, action, severity, detail,
             now_iso8601())
      .run();
}

std::string block_reason(std::string_view rule_name) {
  return "Blocked by the rule \"" + std::string(rule_name) + "\".";
}

// The task's report, where one is kept already, now blocks as well.
Result<void> block_kept_report(Connection& connection, std::string_view task_id) {
  auto kept = connection.prepare("SELECT verify_json FROM tasks WHERE id = ?1");
  if (!kept) return failure(kept.error());
  kept->bind(task_id);
  auto row = kept->step();
  if (!row) return failure(row.error());
  // A task that no longer exists has no report to change, which is not an error.
  if (!*row) return {};
  std::optional<std::string> report = kept->optional_text(0);
  // Without a report yet, the row in consequence_blocks is enough: keep_verify_report applies the
  // block when a report is stored.
  if (!report) return {};
  auto blocked = report_with_rule_block(connection, task_id, *report);
  if (!blocked) return failure(blocked.error());
  auto stored = connection.prepare("UPDATE tasks SET verify_json = ?2 WHERE id = ?1");
  if (!stored) return failure(stored.error());
  return stored->bind(task_id, *blocked).run();
}

// Carries out one rule's action. The two actions that change a task do nothing for a run without
// one, and "flag" falls through to the end, because its log entry is the whole effect.
Result<void> act(Connection& connection, const WeighedRun& run, const ConsequenceRule& rule,
                 RunConsequence& consequence, const Anomaly& anomaly) {
  if (rule.action == "escalate_hitl" && run.task_id) {
    auto raised = connection.prepare("UPDATE tasks SET hitl_tier = 'block' WHERE id = ?1");
    if (!raised) return failure(raised.error());
    return raised->bind(*run.task_id).run();
  }
  if (rule.action == "block_merge" && run.task_id) {
    // The same rule can match many calls of a run, so a repeated block is ignored instead of
    // failing. The row has to be written before block_kept_report runs, which finds the block by
    // reading this table.
    auto blocked = connection.prepare(
        "INSERT OR IGNORE INTO consequence_blocks (task_id, rule_id, rule_name, created_at) VALUES (?1, ?2, "
        "?3, ?4)");
    if (!blocked) return failure(blocked.error());
    if (auto kept = blocked->bind(*run.task_id, rule.id, rule.name, now_iso8601()).run(); !kept) return kept;
    return block_kept_report(connection, *run.task_id);
  }
  // Taken once per matching rule and anomaly: three matches in one batch bring a fresh agent from
  // 500 to 200, and so into quarantine.
  if (rule.action == "reduce_trust")
    return move_trust(connection, run.adapter, run.project.id, trust_per_reduction);
  // The first matching rule supplies the reason; later ones are still logged but do not replace
  // it.
  if (rule.action == "kill_task" && !consequence.stop_reason)
    consequence.stop_reason = "the rule \"" + rule.name + "\" matched: " + anomaly.description;
  return {};
}

// Records one anomaly row however many rules match, then for each rule one log row followed by its
// action. An anomaly that matches no rule leaves no trace.
Result<void> weigh(Connection& connection, const WeighedRun& run, const Anomaly& anomaly,
                   const std::vector<ConsequenceRule>& rules, RunConsequence& consequence) {
  std::vector<const ConsequenceRule*> matching;
  auto consider = [&](const ConsequenceRule& rule) {
    // The minimum is inclusive: a "high" anomaly meets a rule with minimum "high" or "medium", but
    // not one with "critical".
    if (rule.category == anomaly.category &&
        severity_rank(anomaly.severity) >= severity_rank(rule.severity_min))
      matching.push_back(&rule);
  };
  // A pattern violation goes to its own rule alone. In the general loop it would also match other
  // pattern rules of equal or lower minimum whose pattern the call never contained.
  if (anomaly.only_rule) {
    consider(*anomaly.only_rule);
  } else {
    for (const ConsequenceRule& rule : built_in_rules()) consider(rule);
    for (const ConsequenceRule& rule : rules) consider(rule);
  }
  if (matching.empty()) return {};
  // Dereferencing needs a non-empty list, which the return above ensures. Among equal ranks the
  // first wins, so built-in rules come before the project's.
  const ConsequenceRule* strongest = *std::ranges::max_element(
      matching, {}, [](const ConsequenceRule* rule) { return action_rank(rule->action); });
  auto recorded = connection.prepare(
      "INSERT INTO edr_anomalies (id, project_id, run_id, adapter, category, severity, description, "
      "action_taken,"
      " created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!recorded) return failure(recorded.error());
  // The anomaly row says "kill" where the rule says "kill_task"; the log rows below keep the
  // rule's own word.
  if (auto kept = recorded
                      ->bind(new_record_id("anomaly"), run.project.id, run.run_id, run.adapter,
                             anomaly.category, anomaly.severity, anomaly.description,
                             strongest->action == "kill_task" ? "kill" : strongest->action, now_iso8601())
                      .run();
      !kept)
    return kept;
  for (const ConsequenceRule* rule : matching) {
    if (auto logged = insert_log(connection, run.project.id, run.adapter, rule->id, rule->action,
                                 anomaly.severity, rule->name + ": " + anomaly.description);
        !logged)
      return logged;
    if (auto acted = act(connection, run, *rule, consequence, anomaly); !acted) return acted;
  }
  return {};
}

}  // namespace

Result<std::optional<ProjectOfRun>> project_of_goal(Connection& connection, std::string_view goal_id) {
  auto found = connection.prepare(
      "SELECT p.id, p.directory, p.remote_host_id FROM goals g JOIN projects p ON p.id = g.project_id WHERE "
      "g.id = ?1");
  if (!found) return failure(found.error());
  found->bind(goal_id);
  auto row = found->step();
  if (!row) return failure(row.error());
  if (!*row) return std::optional<ProjectOfRun>();
  // A project counts as remote as soon as it has a remote host id, whatever its folder says.
  return std::optional<ProjectOfRun>(
      ProjectOfRun{found->text(0), fs::path(found->text(1)), found->optional_text(2).has_value()});
}

Result<RunConsequence> weigh_tool_calls(Connection& connection, const WeighedRun& run,
                                        const std::vector<RecordedToolCall>& calls) {
  RunConsequence consequence;
  if (calls.empty()) return consequence;
  // Read once for the whole batch, and kept here because the anomalies point into it.
  std::vector<ConsequenceRule> rules = project_rules(run.project);
  for (const RecordedToolCall& call : calls) {
    // All calls share one consequence, so a stop reason found early does not end the loop: the
    // remaining calls are still recorded and acted on.
    for (const Anomaly& anomaly : anomalies_of(call, rules)) {
      if (auto weighed = weigh(connection, run, anomaly, rules, consequence); !weighed)
        return std::unexpected(weighed.error());
    }
  }
  return consequence;
}

Result<void> weigh_change_size(Connection& connection, const WeighedRun& run, std::int64_t lines_changed) {
  // The limit itself is allowed: 1000 changed lines pass, 1001 are weighed.
  if (lines_changed <= largest_change) return {};
  RunConsequence ignored;  // the run has ended: there is nothing left to stop
  return weigh(connection, run,
               {"blast_radius_exceeded", "medium",
                "The change touches " + std::to_string(lines_changed) + " lines, more than " +
                    std::to_string(largest_change) + "."},
               project_rules(run.project), ignored);
}

Result<std::optional<std::string>> quarantine_refusal(Connection& connection, std::string_view adapter,
                                                      std::string_view project_id) {
  if (auto made = ensure_trust(connection, adapter, project_id); !made) return std::unexpected(made.error());
  auto found = connection.prepare(
      "SELECT quarantined, trust_thousandths FROM trust_scores WHERE adapter = ?1 AND project_id = ?2");
  if (!found) return std::unexpected(found.error());
  found->bind(adapter, project_id);
  auto row = found->step();
  if (!row) return std::unexpected(row.error());
  // An empty answer means the agent may run; a sentence means it is refused.
  if (!*row || found->integer(0) == 0) return std::optional<std::string>();
  // Thousandths become whole percent by integer division, so 295 is shown as 29% against a floor
  // of 30%.
  std::int64_t trust = found->integer(1);
  return std::optional<std::string>(
      "The agent " + std::string(adapter) + " is quarantined in this project: its trust fell to " +
      std::to_string(trust / 10) + "%, below " + std::to_string(quarantine_below / 10) +
      "%. Reset its trust under Security, Trust, to run it here again.");
}

Result<void> record_kill(Connection& connection, const WeighedRun& run, std::string_view reason,
                         std::string_view method, bool ended) {
  std::string sentence(reason);
  // Stop reasons made by act begin with a small "the", and the record holds a full sentence. An
  // empty reason is left alone, having no first letter to raise.
  if (!sentence.empty())
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  auto recorded = connection.prepare(
      "INSERT INTO edr_kills (id, project_id, run_id, adapter, reason, kill_method, kill_success, manual, "
      "killed_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)");
  if (!recorded) return failure(recorded.error());
  return recorded
      ->bind(new_record_id("kill"), run.project.id, run.run_id, run.adapter, sentence, method, ended ? 1 : 0,
             now_iso8601())
      .run();
}

Result<void> trust_after_decision(Connection& connection, std::string_view adapter, std::string_view goal_id,
                                  std::string_view decision) {
  auto project = project_of_goal(connection, goal_id);
  if (!project) return failure(project.error());
  // A goal without a project, or a decision other than these two, moves nothing. Repeated
  // decisions are not noticed here, so the caller must pass on just the first.
  if (!*project || (decision != "approved" && decision != "rejected")) return {};
  // A rejection costs more than two approvals earn: from 500, five rejections lead to 250 and
  // quarantine, while four stop at exactly 300.
  return move_trust(connection, adapter, (*project)->id,
                    decision == "approved" ? trust_per_approval : trust_per_rejection);
}

Result<std::optional<std::string>> blocking_rule(Connection& connection, std::string_view task_id) {
  auto found = connection.prepare("SELECT rule_name FROM consequence_blocks WHERE task_id = ?1");
  if (!found) return std::unexpected(found.error());
  found->bind(task_id);
  auto row = found->step();
  if (!row) return std::unexpected(row.error());
  // Several rules may block one task; one row is enough to know that it is blocked and to name a
  // rule.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(found->text(0));
}

Result<std::string> report_with_rule_block(Connection& connection, std::string_view task_id,
                                           std::string report) {
  auto rule = blocking_rule(connection, task_id);
  if (!rule) return std::unexpected(rule.error());
  if (!*rule) return report;
  // Parsing with exceptions off turns broken text into a value that is not an object, so such a
  // report goes back unchanged.
  nlohmann::json parsed = nlohmann::json::parse(report, nullptr, false);
  if (!parsed.is_object()) return report;
  // Overwrites whatever verdict the report had, so applying the block again gives the same result.
  // It never lifts a block: without a blocking rule the text is returned exactly as it came.
  parsed["overall"] = "fail";
  parsed["autoBlock"] = true;
  parsed["autoBlockReason"] = block_reason(**rule);
  return parsed.dump();
}

}  // namespace kestrune::sidecar
