/*
 * Turns a run that has ended into a replay and keeps it on disk as one JSON file per task.
 * write_task_replay gathers the run, task, goal and transcript from the database, task_replay
 * merges them into one timeline of decisions, and a rename puts the new file in place of the old
 * one. replay_ids and read_replay hand the stored files back. Task ids double as file names, so
 * writing, listing and reading each accept plain ids only.
 */
#include "sidecar/runs/task_replay.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "common/untrusted_json.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// An agent's line counts as a decision only when its type is listed here, so a new type has to be
// added before it can show up in replays.
constexpr std::array<std::string_view, 11> decision_types = {
    "architecture", "implementation", "deviation",   "security", "rejection", "assumption",
    "task_start",   "task_complete",  "file_change", "verify",   "review"};
// Once this many are taken the remaining output is not looked at, so a long run keeps its earliest
// decisions.
constexpr std::size_t most_agent_decisions = 500;
constexpr std::size_t longest_decision_id = 64;

// Keeps the time beside the entry so the timeline can be sorted without looking into the JSON.
struct Timed {
  std::string at;
  nlohmann::json decision;
};

// The one shape shared by the run's own entries and the agent's: the lists and the deviation flag
// are present even when nothing fills them, so readers need not test for them.
nlohmann::json decision(std::string id, std::string_view type, std::string_view at, std::string text,
                        std::string rationale) {
  return {{"id", std::move(id)},
          {"type", type},
          {"timestamp", at},
          {"decision", std::move(text)},
          {"rationale", std::move(rationale)},
          {"affectedFiles", nlohmann::json::array()},
          {"alternatives", nlohmann::json::array()},
          {"flaggedAsDeviation", false}};
}

// A key that is absent or holds something other than text gives an empty string, so callers treat
// both cases alike.
std::string replay_text_of(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A line the agent printed as a decision record, with only the fields of their expected types.
std::optional<nlohmann::json> agent_decision(const TranscriptMessage& line, std::size_t number) {
  // Only a line whose very first character is a brace is parsed, which spares ordinary output the
  // cost. A record with a space before the brace is therefore passed over.
  if (line.role != "agent" || !line.content.starts_with('{')) return std::nullopt;
  nlohmann::json parsed = parse_untrusted_json(line.content);
  if (!parsed.is_object()) return std::nullopt;
  std::string type = replay_text_of(parsed, "type");
  if (std::ranges::find(decision_types, type) == decision_types.end()) return std::nullopt;
  std::string id = replay_text_of(parsed, "id");
  // An overlong id is replaced, not cut, because cutting could make two ids equal. `number` counts
  // accepted decisions, not lines: the third accepted one becomes "agent-3" however much output
  // came before it.
  if (id.empty() || id.size() > longest_decision_id) id = "agent-" + std::to_string(number);
  // The time is that of the transcript line. A timestamp inside the agent's JSON is ignored, so an
  // agent cannot move its entry along the timeline.
  nlohmann::json made = decision(std::move(id), type, line.ts, replay_text_of(parsed, "decision"),
                                 replay_text_of(parsed, "rationale"));
  if (auto files = parsed.find("affectedFiles"); files != parsed.end() && files->is_array()) {
    for (const nlohmann::json& file : *files) {
      // Entries of another type are dropped one by one, and the rest of the list is kept.
      if (file.is_string()) made["affectedFiles"].push_back(file);
    }
  }
  if (auto options = parsed.find("alternatives"); options != parsed.end() && options->is_array()) {
    for (const nlohmann::json& option : *options) {
      // An alternative that is an object but lacks one of the two texts is kept with that text
      // empty; anything but an object is skipped.
      if (option.is_object())
        made["alternatives"].push_back({{"option", replay_text_of(option, "option")},
                                        {"rejectedBecause", replay_text_of(option, "rejectedBecause")}});
    }
  }
  if (auto flagged = parsed.find("flaggedAsDeviation"); flagged != parsed.end() && flagged->is_boolean())
    made["flaggedAsDeviation"] = flagged->get<bool>();
  // Unlike the lists and the flag, this key is left out altogether when there is nothing to say.
  if (std::string reference = replay_text_of(parsed, "securitySpecRef"); !reference.empty())
    made["securitySpecRef"] = reference;
  return made;
}

// Any change type other than the three named here reads as "Modified".
std::string file_change_text(const ChangedFile& file) {
  std::string verb = file.change_type == "added"     ? "Added"
                     : file.change_type == "deleted" ? "Deleted"
                     : file.change_type == "renamed" ? "Renamed"
                                                     : "Modified";
  return verb + " " + file.path;
}

std::string lines_text(const ChangedFile& file) {
  return std::to_string(file.lines_added) + (file.lines_added == 1 ? " line" : " lines") + " added, " +
         std::to_string(file.lines_removed) + " removed.";
}

// Parses without exceptions: broken JSON gives a discarded value, which is not an object, so the
// replay simply has no verification entry.
std::optional<nlohmann::json> verify_decision(const std::string& report_text, std::string_view at) {
  nlohmann::json report = nlohmann::json::parse(report_text, nullptr, false);
  if (!report.is_object()) return std::nullopt;
  // A check missing from the report reads "unknown". With a passed security check and nothing
  // else, the rationale is "Security passed, performance unknown, tests unknown.", given that
  // "passed" is the stored status.
  auto status_of = [&](std::string_view check) {
    auto found = report.find(check);
    return found != report.end() && found->is_object() ? replay_text_of(*found, "status")
                                                       : std::string("unknown");
  };
  std::string overall = replay_text_of(report, "overall");
  std::string rationale = "Security " + status_of("securityCheck") + ", performance " +
                          status_of("perfCheck") + ", tests " + status_of("bugCheck") + ".";
  if (std::string reason = replay_text_of(report, "autoBlockReason"); !reason.empty())
    rationale += " " + reason;
  return decision("verify", "verify", at, "Verification: " + (overall.empty() ? "unknown" : overall),
                  std::move(rationale));
}

std::string with_tokens(const RunTokens& tokens) {
  return std::to_string(tokens.tokens_in) + " tokens in, " + std::to_string(tokens.tokens_out) + " out.";
}

}  // namespace

// Needs only the record and touches neither database nor disk, so the same record gives the same
// replay.
nlohmann::json task_replay(const TaskRunRecord& record) {
  // Entries are added in the order start, output, files, verification, end, and the stable sort at
  // the end keeps that order among equal times. Times are compared as text, so they must share one
  // format in which text order is time order.
  std::vector<Timed> timeline;
  timeline.push_back(
      {record.started_at, decision("start", "task_start", record.started_at, "Started: " + record.task_title,
                                   record.agent + " took the task in the " + record.stage + " stage.")});
  std::size_t agent_count = 0;
  for (const TranscriptMessage& line : record.output) {
    if (agent_count >= most_agent_decisions) break;
    // A line that is no decision does not use up a number or count towards the limit.
    if (auto made = agent_decision(line, agent_count + 1)) {
      ++agent_count;
      timeline.push_back({line.ts, std::move(*made)});
    }
  }
  std::size_t file_number = 0;
  for (const ChangedFile& file : record.files) {
    // File changes carry the run's end as their time, so they come after what the agent printed
    // earlier. Numbers start at "file-1" and follow the order of the record's list.
    nlohmann::json made = decision("file-" + std::to_string(++file_number), "file_change", record.ended_at,
                                   file_change_text(file), lines_text(file));
    made["affectedFiles"].push_back(file.path);
    timeline.push_back({record.ended_at, std::move(made)});
  }
  if (record.verify_json) {
    if (auto made = verify_decision(*record.verify_json, record.ended_at))
      timeline.push_back({record.ended_at, std::move(*made)});
  }
  // Added last so that, at equal times, the run's end follows its file changes and verification.
  timeline.push_back({record.ended_at, decision("complete", "task_complete", record.ended_at,
                                                record.succeeded ? "Run completed" : "Run failed",
                                                (record.end_message.empty() ? "" : record.end_message + " ") +
                                                    with_tokens(record.tokens))});
  // Printed lines keep their place among the run's own entries of the same moment.
  std::ranges::stable_sort(timeline, {}, &Timed::at);
  nlohmann::json decisions = nlohmann::json::array();
  for (Timed& entry : timeline) decisions.push_back(std::move(entry.decision));
  return {{"task", {{"id", record.task_id}, {"title", record.task_title}, {"goalTitle", record.goal_title}}},
          {"pipeline",
           {{"stage", record.stage},
            {"agent", record.agent},
            {"tokensIn", record.tokens.tokens_in},
            {"tokensOut", record.tokens.tokens_out}}},
          {"decisions", std::move(decisions)}};
}

fs::path replay_folder(const fs::path& data_folder) { return data_folder / "replays"; }

Result<void> write_task_replay(Database& database, const fs::path& data_folder, std::string_view run_id,
                               const RunEnd& end, const RunTokens& tokens,
                               const std::vector<ChangedFile>& files) {
  auto run =
      database.with_connection([&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!run) return failure(run.error());
  // A run that is not found or belongs to no task has no replay. That counts as success, so the
  // caller sees an error only when a read or a write failed.
  if (!*run || !(*run)->task_id) return {};
  auto task = TaskRepository(database).find(*(*run)->task_id);
  if (!task) return failure(task.error());
  // The id becomes part of a path below, so an id that is not plain writes nothing.
  if (!*task || !is_plain_id((*task)->id)) return {};
  TaskRunRecord record;
  record.task_id = (*task)->id;
  record.task_title = (*task)->title;
  if ((*task)->goal_id) {
    // The goal only supplies a title. A failed lookup leaves the title empty instead of costing
    // the replay, whereas a failure to read the run, the task or the output ends the call.
    auto goal = GoalRepository(database).find(*(*task)->goal_id);
    if (goal && *goal) record.goal_title = (*goal)->title;
  }
  record.stage = (*task)->pipeline_role;
  record.agent = (*run)->adapter;
  record.tokens = tokens;
  record.started_at = (*run)->started_at;
  // The current time stands in when the run has no finish time stored yet.
  record.ended_at = (*run)->finished_at.value_or(now_iso8601());
  record.succeeded = end.succeeded;
  record.end_message = end.succeeded ? std::string() : end.message;
  record.files = files;
  record.verify_json = (*task)->verify_json;
  auto output = TranscriptRepository(database).latest(run_id, 100'000);
  if (!output) return failure(output.error());
  record.output = std::move(*output);

  fs::path folder = replay_folder(data_folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure("Cannot make the replays folder: " + error.message());
  fs::path file = folder / (record.task_id + ".json");
  // Lies in the same folder so the rename stays within one file system and replaces the old replay
  // in one step. Its extension is ".partial", so replay_ids does not list one left behind by a
  // failed write.
  fs::path partial = folder / (record.task_id + ".json.partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << task_replay(record).dump();
    // Closing flushes what is still buffered, so a full disk shows in the test that follows,
    // before the rename can replace a good replay.
    out.close();
    if (!out) return failure("Cannot write the replay file " + partial.string() + ".");
  }
  fs::rename(partial, file, error);
  if (error) return failure("Cannot keep the replay file: " + error.message());
  return {};
}

std::vector<std::string> replay_ids(const fs::path& data_folder) {
  struct Kept {
    fs::file_time_type written;
    std::string id;
  };
  std::vector<Kept> kept;
  std::error_code error;
  // A missing folder sets `error` at once and gives an empty list. The increment sets `error`
  // anew, so a failed check on one entry does not end the listing, while a failure to advance
  // does.
  for (fs::directory_iterator entry(replay_folder(data_folder), error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path& path = entry->path();
    if (path.extension() != ".json" || !entry->is_regular_file(error)) continue;
    std::string id = path.stem().string();
    if (!is_plain_id(id)) continue;
    kept.push_back({entry->last_write_time(error), std::move(id)});
  }
  // Equal write times fall back to the id, so the order does not depend on how the folder is read.
  std::ranges::sort(kept, [](const Kept& a, const Kept& b) {
    return a.written != b.written ? a.written > b.written : a.id < b.id;
  });
  std::vector<std::string> ids;
  // The limit is applied after sorting, so it is the oldest replays that drop out.
  for (std::size_t i = 0; i < kept.size() && i < most_listed_replays; ++i)
    ids.push_back(std::move(kept[i].id));
  return ids;
}

Result<std::optional<std::string>> read_replay(const fs::path& data_folder, std::string_view id) {
  // Checked before the path is built, so an id with separators or dots cannot lead out of the
  // folder; it reads as no replay.
  if (!is_plain_id(id)) return std::optional<std::string>();
  fs::path file = replay_folder(data_folder) / (std::string(id) + ".json");
  std::error_code error;
  // symlink_status looks at the link itself, so a link under a replay's name is treated as absent
  // and not followed.
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::optional<std::string>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure("Cannot read the replay file " + file.string() + ".");
  std::ostringstream text;
  text << in.rdbuf();
  return std::optional<std::string>(text.str());
}

}  // namespace kestrune::sidecar
