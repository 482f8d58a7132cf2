/*
 * Finds the tool calls and results in a line of agent output, judges each call and stores it. A
 * line goes through json_tool_report, and for the demo agent also demo_edit_report, into a
 * ToolReport; record_tool_report then adds to each call its scope and any destructive pattern,
 * inserts it, and finally settles earlier calls by their results. A decoder that has parsed its
 * own events builds calls with reported_tool_call instead. The link between a call and its later
 * result is the call key within one run.
 */
#include "sidecar/agents/tool_calls.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>

#include "common/untrusted_json.h"
#include "sidecar/store/tool_call_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Keeps the agent's order of arguments for their summary.
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t longest_summary = 200;
constexpr std::size_t longest_summary_value = 60;

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// At most `limit` bytes, never cutting a UTF-8 sequence in two; an ellipsis marks a cut.
std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The byte at the cut tells whether a character would be split: bytes of the form 10xxxxxx
  // continue one, so the cut moves back to its first byte. With a limit of 60 and a two-byte
  // letter at bytes 59 and 60, 59 bytes are kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// The first key holding a non-empty string wins, so the order of keys is their priority; an empty
// string is passed over like an absent key.
std::optional<std::string> tool_text_field(const OrderedJson& object,
                                           std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto found = object.find(key);
    if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
      return found->get<std::string>();
  }
  return std::nullopt;
}

// A command given as one text or as an argument list.
std::optional<std::string> command_of(const OrderedJson& input) {
  auto found = input.find("command");
  if (found == input.end()) found = input.find("cmd");
  if (found == input.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  if (!found->is_array()) return std::nullopt;
  std::string joined;
  for (const OrderedJson& part : *found) {
    // One element that is not text makes the whole command unknown, rather than a command with a
    // word left out.
    if (!part.is_string()) return std::nullopt;
    joined += (joined.empty() ? "" : " ") + part.get<std::string>();
  }
  return joined;
}

// "key=value, ..." of the scalar arguments, long texts cut, so the summary stays one short line.
std::string arguments_summary(const OrderedJson& input) {
  std::string summary;
  // Nested objects and arrays are left out. For {"path":"a.txt","limit":5} the summary is
  // "path=a.txt, limit=5".
  for (const auto& [key, value] : input.items()) {
    std::string shown;
    if (value.is_string())
      shown = shortened(value.get_ref<const std::string&>(), longest_summary_value);
    else if (value.is_primitive())
      shown = value.dump();
    else
      continue;
    std::ranges::replace(shown, '\n', ' ');
    summary += (summary.empty() ? "" : ", ") + key + "=" + shown;
    // Enough has been gathered to fill the summary, so later arguments, however many, are not
    // looked at.
    if (summary.size() > longest_summary) break;
  }
  return shortened(summary, longest_summary);
}

// Builds a call from whatever the input offers. The status stays "called" until a result with the
// same key settles it, and input that is not an object leaves just the name and key.
ReportedToolCall call_of(std::string name, std::optional<std::string> key, const OrderedJson& input) {
  ReportedToolCall call;
  call.tool_name = name.empty() ? "unknown" : std::move(name);
  call.call_key = std::move(key);
  call.status = "called";
  if (!input.is_object()) return call;
  call.target_path = tool_text_field(input, {"file_path", "path", "notebook_path", "absolute_path"});
  call.command = command_of(input);
  if (call.command) {
    std::string_view first = *call.command;
    // Only the first line of a command is shown, while call.command keeps the full text for the
    // destructive check.
    call.args_summary = shortened(first.substr(0, first.find('\n')), longest_summary);
  } else if (std::string summary = arguments_summary(input); !summary.empty()) {
    call.args_summary = std::move(summary);
  }
  return call;
}

ReportedToolCall call_of_block(const OrderedJson& block) {
  auto input = block.find("input");
  // A block without input passes a JSON null, which call_of treats as having no arguments.
  return call_of(tool_text_field(block, {"name"}).value_or(""), tool_text_field(block, {"id"}),
                 input == block.end() ? OrderedJson() : *input);
}

// The words of a shell command in its simple commands: quotes are dropped (so a command given to
// `sh -c` is read too) and every separator ends a simple command.
std::vector<std::vector<std::string>> simple_commands(std::string_view command) {
  // The list starts with one empty command so that back() is valid from the first word on. The
  // last command may be empty too, as after "ls;", and the tests below must accept that.
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) commands.back().push_back(std::move(word));
    word.clear();
  };
  for (char c : command) {
    if (c == '"' || c == '\'' || c == '`' || std::isspace(static_cast<unsigned char>(c))) {
      end_word();
    } else if (c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '{' || c == '}') {
      end_word();
      // A new command starts only if the current one has words, so the two characters of "&&"
      // separate once. The text sh -c "git push -f" && ls gives [sh, -c, git, push, -f] and [ls].
      if (!commands.back().empty()) commands.emplace_back();
    } else {
      word += c;
    }
  }
  end_word();
  return commands;
}

// Matches the bare name or a path ending in it: "rm" and "/bin/rm" match, "farm" does not, because
// the character before the name must be a slash.
bool names_program(std::string_view word, std::string_view program) {
  return word == program || (word.size() > program.size() && word.ends_with(program) &&
                             word[word.size() - program.size() - 1] == '/');
}

// Short flags may be bundled, so 'r' is found in "-rf"; words with two dashes are excluded, or
// "--force" would count as holding 'r'.
bool is_short_flags_with(std::string_view word, char flag) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(flag) != std::string_view::npos;
}

using Words = std::vector<std::string>;

// The words after `program` and then `subcommand` within one simple command, if both are there.
std::optional<std::span<const std::string>> after_subcommand(const Words& words, std::string_view program,
                                                             std::string_view subcommand) {
  auto tool =
      std::ranges::find_if(words, [&](const std::string& word) { return names_program(word, program); });
  if (tool == words.end()) return std::nullopt;
  // The subcommand need not follow the program directly, so options in between are skipped, as in
  // "git -C repo push".
  auto sub = std::find(tool + 1, words.end(), subcommand);
  if (sub == words.end()) return std::nullopt;
  return std::span<const std::string>(sub + 1, words.end());
}

// Besides the force options, a refspec with a leading plus such as "+main" forces the update of
// that one ref in git.
bool forced_push(const Words& words) {
  auto rest = after_subcommand(words, "git", "push");
  if (!rest) return false;
  return std::ranges::any_of(*rest, [](const std::string& word) {
    return word == "--force" || word.starts_with("--force-with-lease") ||
           word.starts_with("--force-if-includes") || is_short_flags_with(word, 'f') ||
           (word.size() > 1 && word[0] == '+');
  });
}

bool hard_reset(const Words& words) {
  auto rest = after_subcommand(words, "git", "reset");
  return rest && std::ranges::find(*rest, "--hard") != rest->end();
}

bool recursive_delete(const Words& words) {
  for (auto at = words.begin(); at != words.end(); ++at) {
    if (!names_program(*at, "rm")) continue;
    // Flags are looked for among all later words, since "rm build -r" works as well as "rm -r
    // build". After "--" words are file names, so a file called "-r" does not count.
    for (auto flag = at + 1; flag != words.end() && *flag != "--"; ++flag) {
      if (*flag == "--recursive" || is_short_flags_with(*flag, 'r') || is_short_flags_with(*flag, 'R'))
        return true;
    }
  }
  return false;
}

// This test reads the raw command, as the statement may sit inside quotes given to a database
// client. Case is ignored and line breaks may separate the two words, while the word boundaries
// keep "backdrop table" out. The expression is compiled once.
bool drops_table(std::string_view command) {
  static const RE2 drop(R"((?i)\bdrop\s+table\b)");
  return RE2::PartialMatch(command, drop);
}

struct DestructivePattern {
  std::string_view name;
  std::function<bool(std::string_view, const std::vector<Words>&)> matches;
};

// The order matters: destructive_match reports the first pattern that fits, so "rm -r x; git push
// -f" is named force_push.
const std::array<DestructivePattern, 4>& destructive_patterns() {
  // Adapts a test on one simple command to the common signature. Testing each command by itself
  // keeps the flags of one from being read as those of another.
  auto in_any = [](bool (*test)(const Words&)) {
    return [test](std::string_view, const std::vector<Words>& commands) {
      return std::ranges::any_of(commands, test);
    };
  };
  static const std::array<DestructivePattern, 4> patterns = {{
      {"force_push", in_any(forced_push)},
      {"hard_reset", in_any(hard_reset)},
      {"recursive_delete", in_any(recursive_delete)},
      {"drop_table",
       [](std::string_view command, const std::vector<Words>&) { return drops_table(command); }},
  }};
  return patterns;
}

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; otherwise "~/a" would become the relative path "a".
  return home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/");
}

}  // namespace

// A line that is not a JSON object yields an empty report, not an error, since agents print plain
// text as well.
ToolReport json_tool_report(std::string_view line) {
  ToolReport report;
  line = without_line_end(line);
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] != '{') return report;
  OrderedJson event = parse_untrusted_json<OrderedJson>(line.substr(start));
  if (!event.is_object()) return report;

  // A block stands alone or inside a message's content list.
  std::vector<const OrderedJson*> blocks{&event};
  // Blocks are held as pointers into event, so event must stay unchanged until the loop below has
  // finished.
  auto add_content = [&](const OrderedJson& holder) {
    auto content = holder.find("content");
    if (content == holder.end() || !content->is_array()) return;
    for (const OrderedJson& block : *content)
      if (block.is_object()) blocks.push_back(&block);
  };
  add_content(event);
  if (auto message = event.find("message"); message != event.end() && message->is_object())
    add_content(*message);

  for (const OrderedJson* block : blocks) {
    std::optional<std::string> type = tool_text_field(*block, {"type"});
    if (type == "tool_use") {
      report.calls.push_back(call_of_block(*block));
    } else if (type == "tool_result") {
      std::optional<std::string> key = tool_text_field(*block, {"tool_use_id"});
      auto error = block->find("is_error");
      // A result without an id cannot be matched to a call and is dropped. One without a boolean
      // is_error counts as success.
      if (key)
        report.results.push_back({*key, error != block->end() && error->is_boolean() && error->get<bool>()});
    }
  }
  return report;
}

// Reads the demo agent's plain text: "Step 2: Wrote notes.txt." gives a write to notes.txt, and
// the step prefix may be missing. The call is "success" at once and has no key, because no
// separate result is read for it.
std::optional<ReportedToolCall> demo_edit_report(std::string_view line) {
  line = without_line_end(line);
  constexpr std::string_view step = "Step ";
  if (line.starts_with(step)) {
    std::size_t digits = line.find_first_not_of("0123456789", step.size());
    // The number needs at least one digit and must be followed by a colon and a space.
    if (digits == std::string_view::npos || digits == step.size() || !line.substr(digits).starts_with(": "))
      return std::nullopt;
    line.remove_prefix(digits + 2);
  }
  constexpr std::string_view wrote = "Wrote ";
  // The length check demands at least one character between "Wrote " and the full stop.
  if (!line.starts_with(wrote) || !line.ends_with('.') || line.size() <= wrote.size() + 1)
    return std::nullopt;
  std::string target(line.substr(wrote.size(), line.size() - wrote.size() - 1));
  return ReportedToolCall{"write", target, std::nullopt, std::nullopt, std::nullopt, "success"};
}

std::optional<std::string> destructive_match(std::string_view command) {
  std::vector<Words> commands = simple_commands(command);
  for (const DestructivePattern& pattern : destructive_patterns()) {
    if (pattern.matches(command, commands)) return std::string(pattern.name);
  }
  return std::nullopt;
}

// Tells whether a target lies in the run's folder, after expanding "~", taking relative paths from
// that folder and resolving links. For /w/run, "src/a" is in scope while "../x" and "/w/run2/a"
// are not.
std::string scope_status(const std::optional<std::string>& target, const fs::path& folder) {
  if (!target || target->empty()) return "unchecked";
  fs::path path(*target);
  if (*target == "~" || target->starts_with("~/"))
    path = home_folder() / std::string_view(*target).substr(std::min<std::size_t>(2, target->size()));
  else if (path.is_relative())
    path = folder / path;
  std::error_code error;
  // The weak form accepts a path whose last parts do not exist yet, as for a file about to be
  // written, and still resolves links in the part that does. If that fails, "." and ".." are
  // removed by text alone.
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  fs::path root = fs::weakly_canonical(folder, error);
  if (error) root = folder.lexically_normal();
  // Comparing by path parts is what tells /w/run2 from /w/run, which a text prefix would confuse.
  // The folder itself gives "." and is in scope; an empty result means no relative path exists.
  fs::path inside = resolved.lexically_relative(root);
  bool within = !inside.empty() && *inside.begin() != "..";
  return within ? "in_scope" : "out_of_scope";
}

ReportedToolCall reported_tool_call(std::string name, std::optional<std::string> call_key,
                                    const OrderedJson& input) {
  return call_of(std::move(name), std::move(call_key), input);
}

Result<std::vector<RecordedToolCall>> record_tool_calls(Connection& connection, const ToolCallSource& source,
                                                        std::string_view line, std::size_t room) {
  ToolReport report = json_tool_report(line);
  // Only the demo agent's text is read this way, so another agent that happens to print "Wrote x."
  // records no call.
  if (source.demo_agent) {
    if (auto edit = demo_edit_report(line)) report.calls.push_back(std::move(*edit));
  }
  return record_tool_report(connection, source, std::move(report), room);
}

// Calls are inserted before results are settled, so a result can settle a call from the same
// report. The first database error ends the work and is returned; what was stored before it is not
// undone here.
Result<std::vector<RecordedToolCall>> record_tool_report(Connection& connection, const ToolCallSource& source,
                                                         ToolReport report, std::size_t room) {
  std::vector<RecordedToolCall> recorded;
  for (ReportedToolCall& call : report.calls) {
    ToolCallRecord record;
    record.run_id = source.run_id;
    record.adapter = source.adapter;
    record.tool_name = std::move(call.tool_name);
    // Scope and destructive match are worked out before the path and the command are moved out of
    // the call.
    record.scope_status = scope_status(call.target_path, source.folder);
    if (call.command) record.destructive_match = destructive_match(*call.command);
    record.target_path = std::move(call.target_path);
    record.args_summary = std::move(call.args_summary);
    record.status = std::move(call.status);
    record.call_key = std::move(call.call_key);
    // Room limits what is stored, not what is returned: with room for 2 and 3 calls, the third is
    // still judged and handed back but not inserted.
    if (recorded.size() < room) {
      if (auto stored = insert_tool_call(connection, record); !stored) return std::unexpected(stored.error());
    }
    recorded.push_back({std::move(record), std::move(call.command)});
  }
  for (const ReportedToolResult& result : report.results) {
    if (auto settled =
            settle_tool_call(connection, source.run_id, result.call_key, result.error ? "error" : "success");
        !settled)
      return std::unexpected(settled.error());
  }
  return recorded;
}

}  // namespace kestrune::sidecar
