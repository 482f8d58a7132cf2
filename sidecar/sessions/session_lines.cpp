/*
 * Builds one FoundSession from the parsed JSON lines of a session file. The caller passes lines to
 * read() in file order; the reader for the format gathers messages, folder, tool names and token
 * counts in shared members. session() then works on a copy of that state, adding the summary and
 * the scaled counts, so it can be called again after more lines. Order matters: a claude or codex
 * tool result gets its tool's name only when the call was read earlier, and the first absolute
 * folder named is kept.
 */
#include "sidecar/sessions/session_lines.h"

#include <algorithm>
#include <cmath>

namespace kestrune::sidecar {

namespace {

// Both limits are in bytes. A field over the first is dropped whole, while a summary over the
// second is cut.
constexpr std::size_t longest_field = 4096;
constexpr std::size_t longest_summary = 200;

// An empty field counts as absent, so a caller that gets a value can rely on at least one
// character.
std::optional<std::string> short_text(const output_json::Json& line, std::string_view key) {
  std::string found = output_json::text(line, key);
  if (found.empty() || found.size() > longest_field) return std::nullopt;
  return found;
}

std::optional<std::string> absolute_folder(const std::optional<std::string>& folder) {
  // front() needs a non-empty string, which short_text guarantees for the folders passed here. A
  // NUL is refused because file calls taking C strings would end the path there.
  if (!folder || folder->front() != '/' || folder->find('\0') != std::string::npos) return std::nullopt;
  return folder;
}

// The text parts of a content list ({"type":"text","text"} and the like), one per line.
std::string joined_texts(const output_json::Json& parts) {
  std::string joined;
  if (parts.is_string()) return parts.get<std::string>();
  if (!parts.is_array()) return joined;
  for (const output_json::Json& part : parts) {
    if (!part.is_object()) continue;
    auto found = part.find("text");
    if (found == part.end() || !found->is_string()) continue;
    // The newline goes in only once something has been gathered, so leading empty parts leave no
    // blank lines.
    if (!joined.empty()) joined += '\n';
    joined += found->get<std::string>();
  }
  return joined;
}

std::string json_text(const output_json::Json& value) {
  // A string gives its bare contents, not a quoted and escaped form. Codex's function arguments
  // may be JSON text inside a string, and dump() would encode that a second time.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The first words of a message, on one line, cut at a character's boundary.
std::string summary_of(std::string_view text) {
  std::string line;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // Drops leading blanks and folds each run of blanks into one space, so "  fix\n\n the bug"
    // becomes "fix the bug".
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() <= longest_summary) return line;
  // The line is longer than the limit here, so line[end] is a valid index. UTF-8 continuation
  // bytes are stepped back over: with a two-byte character at offsets 199 and 200, end moves to
  // 199 and the whole character is left out.
  std::size_t end = longest_summary;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end) + "...";
}

}  // namespace

void SessionLines::read(const output_json::Json& line) {
  switch (format_) {
    case SessionFormat::kestrune:
      return read_kestrune(line);
    case SessionFormat::claude:
      return read_claude(line);
    case SessionFormat::codex:
      return read_codex(line);
    case SessionFormat::gemini:
      return read_gemini(line);
  }
}

void SessionLines::add(FoundMessage message, const std::string& record) {
  // The first message that has a timestamp sets the start, unless a header line has already given
  // one.
  if (session_.started_at.empty() && message.timestamp) session_.started_at = *message.timestamp;
  session_.messages.push_back(std::move(message));
  // Pushed for every message, with an empty string when there is no record, because replace_record
  // uses one index for both vectors.
  record_of_message_.push_back(record);
}

// Removes every message the record added, since one record can give several. The search starts
// afresh after each erase because erasing invalidates the iterator. What the caller adds next goes
// to the end of the list.
void SessionLines::replace_record(const std::string& record) {
  auto first = std::ranges::find(record_of_message_, record);
  while (first != record_of_message_.end()) {
    auto index = first - record_of_message_.begin();
    session_.messages.erase(session_.messages.begin() + index);
    record_of_message_.erase(first);
    first = std::ranges::find(record_of_message_, record);
  }
}

void SessionLines::describe(const std::optional<std::string>& folder,
                            const std::optional<std::string>& branch) {
  if (!session_.project_dir.empty()) return;
  auto absolute = absolute_folder(folder);
  // A relative or missing folder leaves the session undescribed, so a later line can still supply
  // one. The branch is stored only with an accepted folder, which keeps the two from the same
  // line.
  if (!absolute) return;
  session_.project_dir = *absolute;
  session_.git_branch = branch;
}

std::optional<FoundSession> SessionLines::session(SessionScale scale) const {
  if (session_.project_dir.empty()) return std::nullopt;
  auto scaled = [](std::int64_t counted, double by) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(counted) * by));
  };
  FoundSession found = session_;
  found.format = format_;
  // With 40 messages read and a line scale of 2.5, the count becomes 100.
  found.message_count = scaled(static_cast<std::int64_t>(found.messages.size()), scale.lines);
  // This system's own form is left without a summary when its session line gave none.
  if (!found.summary && format_ != SessionFormat::kestrune) {
    // Tool results have the role "tool", so they can't become the summary even where the CLI wrote
    // them on a user line.
    auto first = std::ranges::find_if(found.messages, [](const FoundMessage& message) {
      return message.role == "user" && !message.content.empty();
    });
    if (first != found.messages.end()) found.summary = summary_of(first->content);
  }
  std::int64_t recorded = 0;
  for (const auto& [record, tokens] : tokens_by_record_) recorded += tokens;
  // The CLI's running total comes first and is not scaled, as it already covers the session up to
  // that point. A zero total falls through to the per-record counts, and those to the text.
  if (recorded_total_ && *recorded_total_ > 0) {
    found.token_estimate = *recorded_total_;
  } else if (recorded > 0) {
    found.token_estimate = scaled(recorded, scale.lines);
  } else {
    std::int64_t characters = 0;
    for (const FoundMessage& message : found.messages)
      characters += static_cast<std::int64_t>(message.content.size());
    // One token per four bytes of content, rounded up: 10 bytes give (10 + 3) / 4 = 3, and a byte
    // scale of 2 makes that 6. Tool inputs are not counted.
    found.token_estimate = scaled((characters + 3) / 4, scale.bytes);
  }
  return found;
}

// {"type":"session","projectDir","gitBranch","summary"} once, then
// {"type":"message","role","content","timestamp","toolName"} lines.
void SessionLines::read_kestrune(const output_json::Json& line) {
  std::optional<std::string> type = short_text(line, "type");
  if (type == "session" && session_.project_dir.empty()) {
    describe(short_text(line, "projectDir"), short_text(line, "gitBranch"));
    // The folder was empty on entry, so if it is set now this line was accepted, and the summary
    // comes from that same line.
    if (!session_.project_dir.empty()) session_.summary = short_text(line, "summary");
  } else if (type == "message") {
    std::optional<std::string> role = short_text(line, "role");
    auto content = line.find("content");
    // An empty content string still makes a message; a missing role or content that is not a
    // string drops the line.
    if (!role || content == line.end() || !content->is_string()) return;
    add({*role, content->get<std::string>(), short_text(line, "timestamp"), short_text(line, "toolName"),
         std::nullopt});
  }
}

// The conversation's lines are "user" and "assistant" ones with the Messages API's message, its
// content a text or a list of text, tool_use and tool_result blocks; each carries the folder and
// branch it was written in. "cost-state" keeps the session's running usage per model.
void SessionLines::read_claude(const output_json::Json& line) {
  std::string type = output_json::text(line, "type");
  if (type == "cost-state") {
    const output_json::Json* models = output_json::object(line, "modelUsage");
    if (models == nullptr) return;
    std::int64_t total = 0;
    for (const output_json::Json& usage : *models) {
      if (!usage.is_object()) continue;
      total += output_json::count(usage, "inputTokens") + output_json::count(usage, "outputTokens") +
               output_json::count(usage, "cacheReadInputTokens") +
               output_json::count(usage, "cacheCreationInputTokens");
    }
    // Replaces the earlier total instead of adding to it, because each of these lines holds
    // running usage.
    recorded_total_ = total;
    return;
  }
  if (type != "user" && type != "assistant") return;
  // Lines of a subagent's side conversation are not the session's own.
  if (auto side = line.find("isSidechain"); side != line.end() && side->is_boolean() && side->get<bool>())
    return;
  const output_json::Json* message = output_json::object(line, "message");
  if (message == nullptr) return;
  // Done before the content is looked at, so a line without usable content can still name the
  // folder.
  describe(short_text(line, "cwd"), short_text(line, "gitBranch"));
  std::optional<std::string> time = short_text(line, "timestamp");
  auto content = message->find("content");
  if (content == message->end()) return;
  if (const output_json::Json* usage = output_json::object(*message, "usage");
      usage != nullptr && type == "assistant") {
    AgentUsage used = output_json::usage_of(*usage);
    // Assigned, not added: lines that repeat a message id count once, with the last usage read.
    // Two lines of id "m1" with 500 tokens each give 500, not 1000.
    tokens_by_record_[output_json::text(*message, "id")] =
        used.input_tokens + used.cache_read_tokens + used.cache_write_tokens + used.output_tokens;
  }
  if (content->is_string()) {
    add({type, content->get<std::string>(), time, std::nullopt, std::nullopt});
    return;
  }
  if (!content->is_array()) return;
  // Text blocks are gathered into one message added after the loop, so it follows the tool calls
  // and results of the same line.
  std::string said;
  for (const output_json::Json& block : *content) {
    if (!block.is_object()) continue;
    std::string kind = output_json::text(block, "type");
    if (kind == "text") {
      if (!said.empty()) said += '\n';
      said += output_json::text(block, "text");
    } else if (kind == "tool_use") {
      std::string name = output_json::text(block, "name");
      // Kept for the later tool_result, which carries only the call's id and not the tool's name.
      tool_names_[output_json::text(block, "id")] = name;
      auto input = block.find("input");
      // The content stays empty and the input goes in its own field, so a call adds nothing to the
      // text-based token estimate.
      add({"assistant", "", time, name, input != block.end() ? std::optional(input->dump()) : std::nullopt});
    } else if (kind == "tool_result") {
      auto name = tool_names_.find(output_json::text(block, "tool_use_id"));
      auto output = block.find("content");
      add({"tool", output != block.end() ? joined_texts(*output) : "", time,
           name != tool_names_.end() ? std::optional(name->second) : std::nullopt, std::nullopt});
    }
  }
  if (!said.empty()) add({type, said, time, std::nullopt, std::nullopt});
}

// {"timestamp","type","payload"} lines: "session_meta" names the session, its folder and its git
// branch; "response_item" lines are what the model saw and said (messages, function calls and
// their outputs); the "event_msg" "token_count" carries the running total.
void SessionLines::read_codex(const output_json::Json& line) {
  std::string type = output_json::text(line, "type");
  const output_json::Json* payload = output_json::object(line, "payload");
  if (payload == nullptr) return;
  std::optional<std::string> time = short_text(line, "timestamp");
  if (type == "session_meta") {
    // The first session_meta with an id wins; later ones change neither id, folder nor start time.
    if (!session_.id.empty()) return;
    session_.id = output_json::text(*payload, "id");
    const output_json::Json* git = output_json::object(*payload, "git");
    describe(short_text(*payload, "cwd"), git != nullptr ? short_text(*git, "branch") : std::nullopt);
    if (auto started = short_text(*payload, "timestamp")) session_.started_at = *started;
    return;
  }
  std::string kind = output_json::text(*payload, "type");
  if (type == "event_msg" && kind == "token_count") {
    const output_json::Json* info = output_json::object(*payload, "info");
    const output_json::Json* total =
        info != nullptr ? output_json::object(*info, "total_token_usage") : nullptr;
    if (total != nullptr) {
      // The count is cumulative, so the latest line replaces both the total and the reported
      // usage.
      recorded_total_ = output_json::count(*total, "total_tokens");
      session_.reported_usage = output_json::usage_of_cache_inclusive(*total);
    }
    return;
  }
  if (type != "response_item") return;
  if (kind == "message") {
    std::string role = output_json::text(*payload, "role");
    // Messages of other roles are not part of the conversation shown.
    if (role != "user" && role != "assistant") return;
    // What codex itself puts in the user's place (the environment, instructions) is marked as
    // coming from the harness; only the user's own words are the conversation.
    const output_json::Json* passthrough =
        output_json::object(*payload, "internal_chat_message_metadata_passthrough");
    if (passthrough != nullptr && role == "user") {
      auto items = passthrough->find("content_item_metadata");
      // Skipped only when the list has items and none is marked as the user's. A missing or empty
      // list keeps the message, and one user item among several keeps it whole.
      if (items != passthrough->end() && items->is_array() && !items->empty() &&
          std::ranges::none_of(*items, [](const output_json::Json& item) {
            const output_json::Json* provenance =
                item.is_object() ? output_json::object(item, "provenance") : nullptr;
            return provenance != nullptr && output_json::text(*provenance, "type") == "user";
          }))
        return;
    }
    auto content = payload->find("content");
    if (content == payload->end()) return;
    std::string said = joined_texts(*content);
    if (!said.empty()) add({role, said, time, std::nullopt, std::nullopt});
  } else if (kind == "function_call" || kind == "custom_tool_call") {
    std::string name = output_json::text(*payload, "name");
    tool_names_[output_json::text(*payload, "call_id")] = name;
    // The two kinds of call hold their input under different keys.
    auto input = payload->find(kind == "function_call" ? "arguments" : "input");
    add({"assistant", "", time, name,
         input != payload->end() ? std::optional(json_text(*input)) : std::nullopt});
  } else if (kind == "function_call_output" || kind == "custom_tool_call_output") {
    // An output whose call was not read, as can happen when only part of a file is, is kept
    // without a tool name.
    auto name = tool_names_.find(output_json::text(*payload, "call_id"));
    auto output = payload->find("output");
    add({"tool", output != payload->end() ? json_text(*output) : "", time,
         name != tool_names_.end() ? std::optional(name->second) : std::nullopt, std::nullopt});
  }
}

// A first line {"sessionId","startTime",…}, then records {"id","timestamp","type","content"}:
// "user" ones with text and functionResponse parts, "gemini" ones with the reply's text, its
// toolCalls and its tokens. A record is written again as it grows; "$set" lines change the
// first line's fields.
void SessionLines::read_gemini(const output_json::Json& line) {
  std::string record = output_json::text(line, "id");
  std::string type = output_json::text(line, "type");
  if (record.empty()) {
    // Lines without a record id add no messages; the first one with a sessionId names the session.
    if (session_.id.empty() && line.contains("sessionId")) {
      session_.id = output_json::text(line, "sessionId");
      if (auto started = short_text(line, "startTime")) session_.started_at = *started;
    }
    return;
  }
  if (type != "user" && type != "gemini") return;
  // Clears the record's messages and tokens before reading the new version, so nothing stale
  // remains if that version has fewer parts or no token count.
  replace_record(record);
  tokens_by_record_.erase(record);
  std::optional<std::string> time = short_text(line, "timestamp");
  auto content = line.find("content");
  if (type == "user") {
    if (content == line.end() || !content->is_array()) return;
    for (const output_json::Json& part : *content) {
      if (!part.is_object()) continue;
      if (const output_json::Json* response = output_json::object(part, "functionResponse")) {
        const output_json::Json* answer = output_json::object(*response, "response");
        // response->end() only gives both branches the same type; it is never compared or read,
        // since a null answer is tested first below.
        auto output = answer != nullptr ? answer->find("output") : response->end();
        // No response gives empty text, an "output" field gives its text, and anything else is
        // kept as JSON, so {"error":"x"} stays readable.
        std::string said = answer == nullptr         ? ""
                           : output != answer->end() ? json_text(*output)
                                                     : answer->dump();
        add({"tool", said, time, short_text(*response, "name"), std::nullopt}, record);
      }
    }
    // Parts without a text string are passed over, so tool responses are not repeated in the
    // user's message.
    std::string said = joined_texts(*content);
    // The context gemini opens each chat with is its own, not the user's.
    if (!said.empty() && !said.starts_with("<session_context>"))
      add({"user", said, time, std::nullopt, std::nullopt}, record);
    return;
  }
  if (const output_json::Json* tokens = output_json::object(line, "tokens"))
    tokens_by_record_[record] = output_json::count(*tokens, "total");
  // Calls are added before the reply's text, all under the same record, so a rewrite replaces them
  // together.
  if (auto calls = line.find("toolCalls"); calls != line.end() && calls->is_array()) {
    for (const output_json::Json& call : *calls) {
      if (!call.is_object()) continue;
      auto arguments = call.find("args");
      add({"assistant", "", time, short_text(call, "name"),
           arguments != call.end() ? std::optional(arguments->dump()) : std::nullopt},
          record);
    }
  }
  if (content != line.end() && content->is_string() && !content->get<std::string>().empty())
    add({"assistant", content->get<std::string>(), time, std::nullopt, std::nullopt}, record);
}

}  // namespace kestrune::sidecar
