// The argument vectors of custom agents, of runs on remote hosts and of a take-over's chat: markers
// replaced inside one element each, nothing split or re-read.
#include "sidecar/agents/agent_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "sidecar/runs/agent_programs.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar {
namespace {

using Arguments = std::vector<std::string>;

// The text holds what a shell would act on: a leading dash, a command substitution, quotes,
// backticks, a pipe and a redirect. It also ends in a template marker. The tests below compare it
// whole with one argument or with the standard input, so splitting, quoting or a second
// replacement on the way would show as a difference.
const std::string shell_prompt = "-rf $(rm -rf ~); echo \"it's\" `id` | cat > {{model}}";

TEST(AgentCommandTest, CustomAgentTemplatesAreFilledInsideEachElement) {
  struct Case {
    const char* name;
    Arguments args_template;
    std::optional<std::string> model;
    Arguments expected;  // after the command
  };
  // An element that is nothing but {{model}} disappears when no model is given, while an element
  // with other text stays and loses just the marker, so "--model={{model}}" becomes "--model=".
  // The prompt is the single letter P, which keeps the expected vectors easy to read.
  const Case cases[] = {
      {"marker alone", {"--message", "{{prompt}}", "--yes"}, std::nullopt, {"--message", "P", "--yes"}},
      {"marker at the start", {"{{prompt}}:tail"}, std::nullopt, {"P:tail"}},
      {"marker in the middle", {"--message={{prompt}}!"}, std::nullopt, {"--message=P!"}},
      {"marker at the end", {"--message={{prompt}}"}, std::nullopt, {"--message=P"}},
      {"two markers in one element", {"{{model}}:{{prompt}}"}, "m1", {"m1:P"}},
      {"model alone with a model", {"--model", "{{model}}", "{{prompt}}"}, "m1", {"--model", "m1", "P"}},
      {"model alone without a model", {"--model", "{{model}}", "{{prompt}}"}, std::nullopt, {"--model", "P"}},
      {"model inside text without a model",
       {"--model={{model}}", "{{prompt}}"},
       std::nullopt,
       {"--model=", "P"}},
      // Without a marker the prompt is on no command line: the agent reads it on standard input.
      {"no prompt marker", {"--yes"}, std::nullopt, {"--yes"}},
      {"empty template", {}, std::nullopt, {}},
      {"model marker only", {"{{model}}"}, "m1", {"m1"}},
  };
  for (const Case& test : cases) {
    // The rows list what follows the command, so the command is put in front here as the first
    // element of the vector.
    Arguments expected{"/opt/agent"};
    expected.insert(expected.end(), test.expected.begin(), test.expected.end());
    auto command = custom_agent_command("/opt/agent", test.args_template, "P", test.model);
    ASSERT_TRUE(command) << test.name << ": " << command.error();
    EXPECT_EQ(command->argv, expected) << test.name;
    // The expected flag is worked out from the template and not from a column: it is true exactly
    // when some element contains {{prompt}}. The row with the model marker alone therefore expects
    // false, and a caller can tell from the flag that the prompt still has to be delivered another
    // way.
    bool placed = std::ranges::any_of(test.args_template, [](const std::string& element) {
      return element.find("{{prompt}}") != std::string::npos;
    });
    EXPECT_EQ(command->prompt_in_arguments, placed) << test.name;
  }
}

TEST(AgentCommandTest, ShellAndMarkerTextInThePromptStaysOneUnchangedArgument) {
  // A refusal comes back as a one-element vector holding the reason, so a comparison below fails
  // with the error text in its output instead of reading the value of a failed result.
  auto argv = [](const std::vector<std::string>& args_template, const std::string& prompt,
                 const std::optional<std::string>& model) {
    auto command = custom_agent_command("agent", args_template, prompt, model);
    return command ? command->argv : Arguments{"refused: " + command.error()};
  };
  // A model is passed although the template does not ask for one. If the filled text were scanned
  // again, the {{model}} at the end of the prompt would turn into m1 and the comparison would
  // fail.
  EXPECT_EQ(argv({"--message", "{{prompt}}"}, shell_prompt, "m1"),
            (Arguments{"agent", "--message", shell_prompt}));
  // Here there is no model, so a second scan would empty the marker at the prompt's end instead of
  // replacing it.
  EXPECT_EQ(argv({"--in={{prompt}}"}, shell_prompt, std::nullopt),
            (Arguments{"agent", "--in=" + shell_prompt}));
  // A model value that looks like a marker is not read again either.
  EXPECT_EQ(argv({"{{model}}"}, "P", "{{prompt}}"), (Arguments{"agent", "{{prompt}}"}));
}

TEST(AgentCommandTest, APromptPlacedInAnArgumentOverTheKernelsLimitIsRefusedBeforeTheStart) {
  // The limit counts the terminating zero byte, and "--in=" takes 5 bytes of it. The prompt gets
  // longest_argument - 1 - 5 bytes, so the filled element has longest_argument - 1 and reaches the
  // limit exactly with its terminator.
  const std::string fits(longest_argument - 1 - std::string("--in=").size(), 'x');
  auto placed = custom_agent_command("agent", {"--in={{prompt}}"}, fits, std::nullopt);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->argv.back().size() + 1, longest_argument);

  // One more byte makes the element as long as the limit before its terminator is counted, which
  // is the first length that must be refused.
  auto refused = custom_agent_command("agent", {"--in={{prompt}}"}, fits + "x", std::nullopt);
  ASSERT_FALSE(refused);
  // The reason has to give both the cause and the way out, which is to let the agent read the
  // prompt on standard input.
  EXPECT_NE(refused.error().find("too long"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("standard input"), std::string::npos) << refused.error();

  // On standard input any length goes.
  auto unplaced =
      custom_agent_command("agent", {"--yes"}, std::string(4 * longest_argument, 'x'), std::nullopt);
  ASSERT_TRUE(unplaced) << unplaced.error();
  EXPECT_EQ(unplaced->argv, (Arguments{"agent", "--yes"}));

  // The same limit has to hold when the agent is chosen by id through agent_program, so the
  // refusal must travel up from building the command instead of being lost on the way.
  ProgramChoices choices;
  choices.custom_agents.push_back({});
  // The reference points into the vector, so another push_back after this line could leave it
  // dangling.
  CustomAgent& agent = choices.custom_agents.back();
  agent.id = "my-agent";
  agent.display_name = "My agent";
  agent.command = "/bin/cat";
  agent.args_template = {"{{prompt}}"};
  agent.enabled = true;
  // The template is the marker alone, so a prompt of longest_argument bytes is one byte too long
  // once its terminator is added.
  auto program = agent_program("my-agent", "implement", std::string(longest_argument, 'x'), std::nullopt,
                               choices, RunAccess{true, true}, std::nullopt);
  ASSERT_FALSE(program);
  EXPECT_NE(program.error().find("too long"), std::string::npos) << program.error();
}

TEST(AgentCommandTest, UnknownMarkersAreFound) {
  struct Case {
    Arguments args_template;
    std::optional<std::string> unknown;
  };
  // Marker names are compared exactly: another case, blanks inside the braces or an empty name
  // make a marker unknown. Braces that are split by a blank or never closed are plain text. The
  // row with {{prompt}}{{Prompt}} shows that the search goes on behind a known marker in the same
  // element.
  const Case cases[] = {
      {{"--message", "{{prompt}}", "--model={{model}}"}, std::nullopt},
      {{"no markers", "{ {x} }", "{{unclosed"}, std::nullopt},
      {{"{{prompt}}", "--file={{file}}"}, "{{file}}"},
      {{"{{prompt}}{{Prompt}}"}, "{{Prompt}}"},
      {{"{{ prompt }}"}, "{{ prompt }}"},
      {{"{{}}"}, "{{}}"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(unknown_template_marker(test.args_template), test.unknown)
        << ::testing::PrintToString(test.args_template);
  }
}

TEST(AgentCommandTest, TheDemoAgentReadsItsPromptOnStandardInputAndNeverFromItsArguments) {
  ProgramChoices choices;
  choices.demo_agent = "/opt/kestrune-demo-agent";
  choices.demo_agent_only = true;
  // With demo_agent_only set, asking for claude must give the same program as asking for the demo
  // agent by name.
  for (const char* adapter : {"demo", "claude"}) {
    auto program =
        agent_program(adapter, "implement", shell_prompt, "m1", choices, RunAccess{true, true}, std::nullopt);
    ASSERT_TRUE(program) << program.error();
    EXPECT_TRUE(program->demo_agent);
    // Role and model travel as arguments, the prompt does not. Comparing the whole vector also
    // rules out an extra element that carries it.
    EXPECT_EQ(program->argv, (Arguments{"/opt/kestrune-demo-agent", "--role", "implement", "--model", "m1"}));
    EXPECT_EQ(program->standard_input, shell_prompt);
  }
}

TEST(AgentCommandTest,
     AnInstalledCliRunsAMissingOneIsRefusedWhileAnotherIsThereAndTheDemoAgentStandsInForNone) {
  testing::TemporaryFolder folder;
  // One folder holds a single executable named claude and the other holds nothing. Used as the
  // search path, they decide which CLIs count as installed, whatever the machine running the test
  // has.
  const std::filesystem::path with_claude = folder.path() / "claude-only";
  testing::write_file(with_claude / "claude", "#!/bin/sh\n");
  ::chmod((with_claude / "claude").c_str(), 0755);
  const std::filesystem::path empty = folder.path() / "none";
  std::filesystem::create_directories(empty);
  struct Case {
    const char* what;
    std::string adapter;
    std::filesystem::path search_path;
    bool demo_agent_only;
    std::string program;  // empty: refused, with `said` in the reason; else the first argument
    std::string said;     // in the reason, or in the note of a demo agent standing in
  };
  const std::string demo = "/opt/kestrune-demo-agent";
  // What happens to a missing CLI depends on the others. With claude present, asking for gemini is
  // refused and the reason lists claude; with none present, codex is replaced by the demo agent
  // and a note says so. Asking for the demo agent itself gives no note, because nothing was
  // replaced.
  const Case cases[] = {
      {"the CLI installed", "claude", with_claude, false, (with_claude / "claude").string(), ""},
      {"a CLI missing while another is there", "gemini", with_claude, false, "",
       "gemini is not installed; the agent CLIs installed are: claude."},
      {"no CLI at all", "codex", empty, false, demo,
       "No agent CLI is installed; the demo agent runs in place of codex."},
      {"only the demo agent may run", "claude", with_claude, true, demo,
       "the demo agent runs in place of claude."},
      {"the demo agent asked for", "demo", with_claude, false, demo, ""},
      {"an unknown agent", "nobody", with_claude, false, "", "There is no agent \"nobody\"."},
  };
  for (const Case& test : cases) {
    // The choices are built anew for each row, so a search path or a switch from one row cannot
    // reach the next.
    ProgramChoices choices;
    choices.search_path = test.search_path.string();
    choices.demo_agent = demo;
    choices.demo_agent_only = test.demo_agent_only;
    auto program = agent_program(test.adapter, "implement", shell_prompt, std::nullopt, choices,
                                 RunAccess{true, true}, std::nullopt);
    if (test.program.empty()) {
      ASSERT_FALSE(program) << test.what;
      EXPECT_NE(program.error().find(test.said), std::string::npos) << test.what << ": " << program.error();
      continue;
    }
    ASSERT_TRUE(program) << test.what << ": " << program.error();
    EXPECT_EQ(program->argv.front(), test.program) << test.what;
    EXPECT_EQ(program->demo_agent, test.program == demo) << test.what;
    // An empty text means that there must be no note at all. The note is dereferenced just for the
    // failure message, which is built when a note does exist.
    if (test.said.empty())
      EXPECT_FALSE(program->note) << test.what << ": " << *program->note;
    else
      EXPECT_NE(program->note.value_or("").find(test.said), std::string::npos) << test.what;
  }
}

TEST(AgentCommandTest, ARemoteHostRunsTheAgentsItsProbeFoundAndRefusesTheOthersNamingIt) {
  struct Case {
    const char* what;
    std::string adapter;
    std::vector<std::string> host_adapters;
    bool demo_agent_only;
    std::string program;  // empty: refused
    bool noted;
  };
  // The list of host adapters plays the part the search path plays for local runs, and "demo" has
  // to be in it like a CLI. The expected programs are bare names and not paths of this machine. A
  // custom agent is refused even though the host has other agents.
  const Case cases[] = {
      {"the host's CLI by its name", "claude", {"claude", "demo"}, false, "claude", false},
      {"the demo agent where the host has no CLI", "codex", {"demo"}, false, "kestrune-demo-agent", true},
      {"a CLI missing where another is there", "codex", {"claude", "demo"}, false, "", false},
      {"only the demo agent may run", "claude", {"claude", "demo"}, true, "kestrune-demo-agent", true},
      {"the demo agent asked for", "demo", {"demo"}, false, "kestrune-demo-agent", false},
      {"neither the CLI nor the demo agent", "gemini", {"claude"}, false, "", false},
      {"no demo agent on the host", "demo", {"claude"}, false, "", false},
      {"a custom agent", "my-agent", {"claude", "demo"}, false, "", false},
  };
  ProgramChoices choices;
  choices.custom_agents.push_back({});
  choices.custom_agents.back().id = "my-agent";
  choices.custom_agents.back().command = "/usr/local/bin/my-agent";
  // The custom agent is enabled and has a command, so its refusal in the last row cannot come from
  // an incomplete or disabled entry.
  choices.custom_agents.back().enabled = true;
  for (const Case& test : cases) {
    choices.demo_agent_only = test.demo_agent_only;
    auto program = remote_agent_program(test.adapter, "implement", shell_prompt, std::nullopt, choices,
                                        RunAccess{true, true}, "Build box", test.host_adapters);
    if (test.program.empty()) {
      ASSERT_FALSE(program) << test.what;
      EXPECT_NE(program.error().find("Build box"), std::string::npos) << program.error();
      EXPECT_NE(program.error().find("\"" + test.adapter + "\""), std::string::npos) << program.error();
      continue;
    }
    ASSERT_TRUE(program) << test.what << ": " << program.error();
    EXPECT_EQ(program->argv.front(), test.program) << test.what;
    // This has to stop the test when there is no value, because the next check dereferences it.
    ASSERT_TRUE(program->standard_input) << test.what;
    EXPECT_EQ(*program->standard_input, shell_prompt) << test.what << ": the prompt goes on standard input";
    EXPECT_EQ(std::ranges::find(program->argv, shell_prompt), program->argv.end()) << test.what;
    EXPECT_EQ(program->note.has_value(), test.noted) << test.what;
    EXPECT_EQ(program->demo_agent, test.program == "kestrune-demo-agent") << test.what;
  }
}

// A chat that goes on with a taken-over session edits at the level of its role, not above it
// (Unsafe CLI Mode is off), with the session's id in its place; an id of another form never starts
// the CLI at all.
TEST(AgentCommandTest, ATakenOverSessionResumesAtTheChatsOwnLevelWithItsIdInPlace) {
  const std::string session = "01a2849c-3ccf-7861-9f51-b060030ba2de";
  struct Case {
    std::string adapter;
    Arguments level_and_session;  // the argument vector's end
  };
  // Each CLI takes the id in its own form: claude as a separate argument, codex behind "--" with a
  // closing "-", gemini joined to the option with "=".
  const Case cases[] = {
      {"claude", {"--resume", session, "--permission-mode", "acceptEdits"}},
      {"codex",
       {"--sandbox", "workspace-write", "-c", "approval_policy=\"never\"", "-C", ".", "resume", "--", session,
        "-"}},
      {"gemini", {"--resume=" + session, "--approval-mode", "auto_edit"}},
  };
  ProgramChoices choices;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.adapter);
    // The custom path lets the adapter resolve to a file that is not the real CLI, so no installed
    // agent is needed to build the vector.
    choices.custom_paths = {{test.adapter, "/bin/true"}};
    auto program = agent_program(test.adapter, "chat", shell_prompt, std::nullopt, choices,
                                 RunAccess{true, true}, session);
    ASSERT_TRUE(program) << program.error();
    // Without this check a shorter vector would make the subtraction below step in front of its
    // beginning.
    ASSERT_GE(program->argv.size(), test.level_and_session.size());
    EXPECT_EQ(Arguments(program->argv.end() - static_cast<std::ptrdiff_t>(test.level_and_session.size()),
                        program->argv.end()),
              test.level_and_session);
    // The comparison above covers the end of the vector alone, so the whole of it is searched for
    // options that would lift the limits.
    EXPECT_EQ(std::ranges::count_if(program->argv,
                                    [](const std::string& argument) {
                                      return argument.find("bypass") != std::string::npos ||
                                             argument.find("dangerously") != std::string::npos;
                                    }),
              0);
    EXPECT_EQ(program->standard_input, shell_prompt);
    // Three of the values would read as options if they reached the command line, and the last is
    // a plain word. Each must be refused with the value named in the reason.
    for (const char* hostile : {"--dangerously-bypass-approvals-and-sandbox", "--last", "-x", "not-a-uuid"}) {
      auto refused = agent_program(test.adapter, "chat", shell_prompt, std::nullopt, choices,
                                   RunAccess{true, true}, std::string(hostile));
      ASSERT_FALSE(refused) << hostile;
      EXPECT_NE(refused.error().find(hostile), std::string::npos) << refused.error();
    }
  }
}

}  // namespace
}  // namespace kestrune::sidecar
