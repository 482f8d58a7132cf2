// The sessions claude, codex and gemini write, read where each keeps them under a home folder:
// the fixtures are files the pinned CLIs wrote against the model stand-in (their bulky
// bookkeeping lines left out, the folders they ran in written @PROJECT@ and @HOME@), each given
// here a line of a kind no reader knows and a last line cut short, beside a link to another
// session that must not be followed.
#include "sidecar/sessions/found_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sidecar/agents/agent_registry.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;

const fs::path session_fixtures = fs::path(KESTRUNE_SOURCE_FOLDER) / "tests/sidecar/fixtures/sessions";

std::string marker_replaced(std::string text, std::string_view marker, const std::string& by) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + by.size()))
    text.replace(at, marker.size(), by);
  return text;
}

void set_session_age(const fs::path& file, std::time_t seconds_ago) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct ExpectedMessage {
  std::string role;
  std::string content_start;  // the message's content begins with this
  std::string tool_name;      // empty: the message names no tool
};

struct SessionCase {
  std::string adapter;
  fs::path fixture;       // under session_fixtures
  fs::path store_folder;  // where the CLI keeps the file, under the home
  std::string id;
  std::optional<std::string> branch;
  std::int64_t tokens;  // the CLI's own figures
  std::string started_at;
  std::vector<ExpectedMessage> messages;
};

class FoundSessionsTest : public ::testing::Test {
 protected:
  fs::path home() const { return folder_.path() / "home"; }
  fs::path project() const { return folder_.path() / "project"; }

  std::string fixture_text(const fs::path& name) const {
    std::ifstream in(session_fixtures / name);
    std::stringstream text;
    text << in.rdbuf();
    return marker_replaced(marker_replaced(text.str(), "@PROJECT@", project().string()), "@HOME@",
                           home().string());
  }

  std::vector<SessionCase> cases() const {
    std::string encoded = project().string();
    for (char& c : encoded) c = c == '/' ? '-' : c;
    return {
        {"claude",
         "claude/c5e0a26f-3815-421d-9728-12454f4cd431.jsonl",
         fs::path(".claude/projects") / encoded,
         "c5e0a26f-3815-421d-9728-12454f4cd431",
         "feature/notes",
         4936 + 224 + 2400 + 600,
         "2026-12-17T15:25:57.601Z",
         {{"user", "Add the note please", ""},
          {"assistant", "", "Write"},
          {"tool", "File created successfully", "Write"},
          {"assistant", "Created agent-note.txt in the working folder.", ""}}},
        {"codex",
         "codex/rollout-2026-12-17T15-26-01-01a2849c-3ccf-7861-9f51-b060030ba2de.jsonl",
         ".codex/sessions/2026/12/17",
         "01a2849c-3ccf-7861-9f51-b060030ba2de",
         "feature/notes",
         5160,
         "2026-12-17T15:26:01.633Z",
         {{"user", "Add the note from codex", ""},
          {"assistant", "", "exec_command"},
          {"tool", "Chunk ID", "exec_command"},
          {"assistant", "Created agent-note.txt in the working folder.", ""}}},
        {"gemini",
         "gemini/session-2026-12-17T15-26-a343ac2a.jsonl",
         ".gemini/tmp/project/chats",
         "a343ac2a-1320-498a-94b6-e3c00bca9d8b",
         std::nullopt,
         2580 + 2580,
         "2026-12-17T15:26:16.941Z",
         {{"user", "Add the note from gemini", ""},
          {"assistant", "", "write_file"},
          {"tool", "Successfully created", "write_file"},
          {"assistant", "Created agent-note.txt in the working folder.", ""}}},
    };
  }

  // Each case's file where its CLI keeps it, the first changed longest ago, and beside it a link
  // to a copy of it outside the store.
  void write_stores() {
    fs::create_directories(project());
    write_file(home() / ".gemini/tmp/project/.project_root", project().string() + "\n");
    std::time_t age = 3000;
    for (const SessionCase& test : cases()) {
      fs::path file = home() / test.store_folder / test.fixture.filename();
      write_file(file, R"({"type":"a-kind-no-reader-knows","cwd":"/elsewhere"})"
                       "\n" +
                           fixture_text(test.fixture) + R"({"type":"user","message":{"role":"user","cont)");
      set_session_age(file, age -= 1000);
      fs::path outside = folder_.path() / "outside" / test.adapter / test.fixture.filename();
      write_file(outside, fixture_text(test.fixture));
      std::string linked_name = test.fixture.filename().string();
      linked_name.replace(linked_name.rfind(test.id.substr(0, 8)), 8, "0badc0de");
      fs::create_symlink(outside, file.parent_path() / linked_name);
      set_session_age(file.parent_path() / linked_name, 0);
    }
    // A linked project folder is not looked into either.
    fs::create_directory_symlink(home() / cases()[0].store_folder, home() / ".claude/projects/-linked");
  }

  std::vector<SessionStore> stores() const {
    return {{"claude", home() / ".claude/projects", SessionFormat::claude},
            {"codex", home() / ".codex/sessions", SessionFormat::codex},
            {"gemini", home() / ".gemini/tmp", SessionFormat::gemini}};
  }

  TemporaryFolder folder_;
};

TEST_F(FoundSessionsTest, EachCliSessionIsListedAndReadFromWhereItsCliKeepsIt) {
  write_stores();
  std::vector<FoundSession> found = discover_sessions(stores(), 200);
  const std::vector<SessionCase> all = cases();
  ASSERT_EQ(found.size(), all.size());
  for (std::size_t index = 0; index < all.size(); ++index) {
    const SessionCase& test = all[all.size() - 1 - index];  // the latest changed first
    SCOPED_TRACE(test.adapter);
    const FoundSession& listed = found[index];
    EXPECT_EQ(listed.adapter, test.adapter);
    EXPECT_EQ(listed.id, test.id);
    EXPECT_EQ(listed.project_dir, project().string());
    EXPECT_EQ(listed.git_branch, test.branch);
    EXPECT_EQ(listed.summary, test.messages[0].content_start);
    EXPECT_EQ(listed.message_count, static_cast<std::int64_t>(test.messages.size()));
    EXPECT_EQ(listed.token_estimate, test.tokens);
    EXPECT_EQ(listed.started_at, test.started_at);
    EXPECT_EQ(listed.source_path, (home() / test.store_folder / test.fixture.filename()).string());
    EXPECT_TRUE(listed.messages.empty());

    auto read = read_found_session(stores(), test.adapter, test.id);
    ASSERT_TRUE(read);
    // codex's running totals, in the form its runs report them, which a resumed run's grow from.
    ASSERT_EQ(read->reported_usage.has_value(), test.adapter == "codex");
    if (read->reported_usage) {
      EXPECT_EQ(read->reported_usage->input_tokens, 4936 - 2400);
      EXPECT_EQ(read->reported_usage->cache_read_tokens, 2400);
      EXPECT_EQ(read->reported_usage->output_tokens, 224);
    }
    ASSERT_EQ(read->messages.size(), test.messages.size());
    for (std::size_t at = 0; at < test.messages.size(); ++at) {
      const FoundMessage& message = read->messages[at];
      const ExpectedMessage& expected = test.messages[at];
      EXPECT_EQ(message.role, expected.role) << at;
      EXPECT_TRUE(message.content.starts_with(expected.content_start)) << at << ": " << message.content;
      EXPECT_EQ(message.tool_name.value_or(""), expected.tool_name) << at;
      EXPECT_TRUE(message.timestamp) << at;
      // A tool call carries what it was called with.
      EXPECT_EQ(message.tool_input.has_value(), expected.role == "assistant" && !expected.tool_name.empty())
          << at;
    }
    // The linked copy is no session of this store, by its id or any other.
    EXPECT_FALSE(read_found_session(stores(), test.adapter, "0badc0de" + test.id.substr(8)));
    EXPECT_FALSE(read_found_session(stores(), test.adapter == "claude" ? "codex" : "claude", test.id));
  }
  ASSERT_EQ(discover_sessions(stores(), 1).size(), 1u);
  EXPECT_EQ(discover_sessions(stores(), 1)[0].adapter, "gemini");
}

// Each CLI's own form of a tool call with `input` (JSON text), placed after the first line of that
// CLI's file.
std::string with_tool_call_line(const std::string& adapter, const std::string& text,
                                const std::string& input) {
  std::string line;
  if (adapter == "claude") {
    line = R"({"type":"assistant","cwd":"/elsewhere","message":{"role":"assistant","content":[)"
           R"({"type":"tool_use","id":"deep","name":"Deep","input":)" +
           input + "}]}}";
  } else if (adapter == "codex") {
    line = R"({"timestamp":"2026-12-17T15:26:02.300Z","type":"response_item","payload":)"
           R"({"type":"function_call","name":"Deep","call_id":"deep","arguments":)" +
           input + "}}";
  } else {
    line = R"({"id":"deep","timestamp":"2026-12-17T15:26:17.000Z","type":"gemini","content":"",)"
           R"("toolCalls":[{"name":"Deep","args":)" +
           input + "}]}";
  }
  std::size_t first_line = text.find('\n') + 1;
  return text.substr(0, first_line) + line + "\n" + text.substr(first_line);
}

// A line nested far deeper than any real session is passed over like any other bad line, the rest
// of its file kept; it would otherwise overflow the stack of whatever walks it, listing included.
// Kept short enough that the listing reads each file whole, so both reads meet the deep line.
TEST_F(FoundSessionsTest, ALineNestedTooDeepIsPassedOverAndTheRestOfItsFileKept) {
  fs::create_directories(project());
  write_file(home() / ".gemini/tmp/project/.project_root", project().string() + "\n");
  constexpr std::size_t depth = 78'000;
  for (const SessionCase& test : cases())
    write_file(home() / test.store_folder / test.fixture.filename(),
               with_tool_call_line(test.adapter, fixture_text(test.fixture),
                                   std::string(depth, '[') + std::string(depth, ']')));

  std::vector<FoundSession> found = discover_sessions(stores(), 200);
  ASSERT_EQ(found.size(), cases().size());
  for (const SessionCase& test : cases()) {
    SCOPED_TRACE(test.adapter);
    auto listed = std::ranges::find(found, test.adapter, &FoundSession::adapter);
    ASSERT_NE(listed, found.end());
    EXPECT_EQ(listed->id, test.id);
    EXPECT_EQ(listed->project_dir, project().string());
    EXPECT_EQ(listed->message_count, static_cast<std::int64_t>(test.messages.size()));
    auto read = read_found_session(stores(), test.adapter, test.id);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->messages.size(), test.messages.size());
    for (std::size_t at = 0; at < test.messages.size(); ++at)
      EXPECT_EQ(read->messages[at].tool_name.value_or(""), test.messages[at].tool_name) << at;
  }
}

// A file too long to be read whole is listed from its first and last lines; one long line between
// them (a pasted image, a big tool result) is about one message, not as many as its bytes would make.
TEST_F(FoundSessionsTest, ALongLineInALongFileCountsAsAboutOneMessage) {
  fs::create_directories(project());
  write_file(home() / ".gemini/tmp/project/.project_root", project().string() + "\n");
  // Lines between the parts read are counted up to a few MiB, and estimated from samples beyond.
  for (std::size_t long_line : {std::size_t{1024 * 1024}, std::size_t{6 * 1024 * 1024}}) {
    const std::string long_input = "\"" + std::string(long_line, 'x') + "\"";
    for (const SessionCase& test : cases())
      write_file(home() / test.store_folder / test.fixture.filename(),
                 with_tool_call_line(test.adapter, fixture_text(test.fixture), long_input));

    std::vector<FoundSession> found = discover_sessions(stores(), 200);
    ASSERT_EQ(found.size(), cases().size());
    for (const SessionCase& test : cases()) {
      SCOPED_TRACE(test.adapter + " with a line of " + std::to_string(long_line) + " bytes");
      auto read = read_found_session(stores(), test.adapter, test.id);
      ASSERT_TRUE(read);
      ASSERT_EQ(read->messages.size(), test.messages.size() + 1);
      auto listed = std::ranges::find(found, test.adapter, &FoundSession::adapter);
      ASSERT_NE(listed, found.end());
      // An estimate from the lines read: within one of the count of the whole file.
      EXPECT_NEAR(listed->message_count, static_cast<std::int64_t>(read->messages.size()), 1);
    }
  }
}

// A session's id goes back to its CLI on the command line when a chat resumes it, so a file whose
// name or lines give another id than a UUID is no session: "--dangerously-bypass-approvals-and-
// sandbox" would be read as an option, "--last" would resume another session.
TEST_F(FoundSessionsTest, AFileWhoseNameOrLinesGiveAnIdOfAnotherFormIsNoSession) {
  write_stores();
  const std::vector<SessionCase> all = cases();
  const std::string hostile_ids[] = {"--dangerously-bypass-approvals-and-sandbox", "--last", "-x",
                                     "not-a-uuid", "01a2849c-3ccf-7861-9f51-b060030ba2de-x"};
  // Good names of files whose lines give the hostile ids: UUIDs that differ in their first digit.
  auto good_name = [](std::size_t index) {
    return std::string(1, "0123456789"[index]) + "d1e0f6a-7b8c-4d9e-8f0a-1b2c3d4e5f60";
  };
  for (std::size_t index = 0; index < std::size(hostile_ids); ++index) {
    const std::string& hostile = hostile_ids[index];
    for (const SessionCase& test : all) {
      fs::path folder = home() / test.store_folder;
      std::string text = fixture_text(test.fixture);
      if (test.adapter == "claude") {
        write_file(folder / (hostile + ".jsonl"), text);
      } else if (test.adapter == "codex") {
        // By its file's name and its own line alike, and by its line alone under a good name.
        write_file(folder / ("rollout-2026-12-17T15-26-01-" + hostile + ".jsonl"),
                   marker_replaced(text, test.id, hostile));
        write_file(folder / ("rollout-2026-12-17T15-26-02-" + good_name(index) + ".jsonl"),
                   marker_replaced(text, test.id, hostile));
      } else {
        // gemini names the file by the id's first digits; the id itself is in the first line.
        write_file(folder / ("session-2026-12-17T15-27-" + hostile + ".jsonl"), text);
        write_file(folder / ("session-2026-12-17T15-28-" + good_name(index).substr(0, 8) + ".jsonl"),
                   marker_replaced(text, test.id, hostile));
      }
    }
  }

  std::vector<std::string> listed;
  for (const FoundSession& session : discover_sessions(stores(), 200)) listed.push_back(session.id);
  std::ranges::sort(listed);
  std::vector<std::string> expected;
  for (const SessionCase& test : all) expected.push_back(test.id);
  std::ranges::sort(expected);
  EXPECT_EQ(listed, expected);
  for (const SessionCase& test : all) {
    for (std::size_t index = 0; index < std::size(hostile_ids); ++index) {
      EXPECT_FALSE(read_found_session(stores(), test.adapter, hostile_ids[index]))
          << test.adapter << " " << hostile_ids[index];
      EXPECT_FALSE(read_found_session(stores(), test.adapter, good_name(index))) << test.adapter;
    }
  }
}

TEST_F(FoundSessionsTest, EachCliFindsItsStoreUnderTheHomeOrWhereItsOwnSettingMovesIt) {
  struct Variable {
    const char* name;
    const char* value;  // none: unset
  };
  struct Place {
    std::vector<Variable> environment;
    std::string adapter;
    fs::path folder;
    SessionFormat format;
  };
  fs::path moved = folder_.path() / "moved";
  const Place places[] = {
      {{}, "claude", home() / ".claude/projects", SessionFormat::claude},
      {{}, "codex", home() / ".codex/sessions", SessionFormat::codex},
      {{}, "gemini", home() / ".gemini/tmp", SessionFormat::gemini},
      {{{"CLAUDE_CONFIG_DIR", moved.c_str()}}, "claude", moved / "projects", SessionFormat::claude},
      {{{"CODEX_HOME", moved.c_str()}}, "codex", moved / "sessions", SessionFormat::codex},
      {{{"GEMINI_CLI_HOME", moved.c_str()}}, "gemini", moved / ".gemini/tmp", SessionFormat::gemini},
      {{{"CLAUDE_CONFIG_DIR", "/ignored"}, {"KESTRUNE_CLAUDE_SESSIONS", moved.c_str()}},
       "claude",
       moved,
       SessionFormat::kestrune},
  };
  const char* variables[] = {"HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME",
                             "KESTRUNE_CLAUDE_SESSIONS"};
  std::map<std::string, std::optional<std::string>> kept;
  for (const char* name : variables) {
    const char* value = std::getenv(name);
    kept[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  for (const Place& place : places) {
    for (const char* name : variables) ::unsetenv(name);
    ::setenv("HOME", home().c_str(), 1);
    for (const Variable& variable : place.environment) ::setenv(variable.name, variable.value, 1);
    std::vector<SessionStore> stores = session_stores_from_environment();
    auto store = std::ranges::find(stores, place.adapter, &SessionStore::adapter);
    ASSERT_NE(store, stores.end()) << place.adapter;
    EXPECT_EQ(store->folder, place.folder) << place.adapter;
    EXPECT_EQ(store->format, place.format) << place.adapter;
  }
  // The stores read are those of the registry's agents that keep sessions, each once; with no home
  // known, only a folder named for this system's own form is.
  auto adapters_read = [] {
    std::vector<std::string> adapters;
    for (const SessionStore& store : session_stores_from_environment()) adapters.push_back(store.adapter);
    return adapters;
  };
  std::vector<std::string> keeping;
  for (const AgentAdapter* agent : agents_with_sessions()) keeping.push_back(agent->id());
  EXPECT_EQ(keeping, (std::vector<std::string>{"claude", "codex", "gemini"}));
  for (const char* name : variables) ::unsetenv(name);
  ::setenv("HOME", home().c_str(), 1);
  EXPECT_EQ(adapters_read(), keeping);
  ::unsetenv("HOME");
  EXPECT_TRUE(adapters_read().empty());
  ::setenv("KESTRUNE_CLAUDE_SESSIONS", moved.c_str(), 1);
  EXPECT_EQ(adapters_read(), std::vector<std::string>{"claude"});
  for (const auto& [name, value] : kept) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
