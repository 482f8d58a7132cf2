/*
 * Starts small shell scripts as sidecar processes and checks the events that come back: output
 * lines with their endings, then how the process ended, then the end of the stream. A typical test
 * writes a script into a temporary folder, turns it into a command, starts it and reads the
 * receiver until nothing is left. The last tests start their scripts through one shared set
 * instead, which counts the running sidecars, ends them together and then refuses new ones.
 */
#include "shell/sidecar_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "test_folder.h"

namespace kestrune::shell {
namespace {

using kestrune::testing::TestFolder;

// Blocks in next() until the stream ends and keeps that last event too, so the result holds at
// least one element and callers may read front() unchecked.
std::vector<SidecarEvent> all_events(SidecarEventReceiver& receiver) {
  std::vector<SidecarEvent> events;
  while (true) {
    events.push_back(receiver.next());
    if (std::holds_alternative<SidecarEndOfStream>(events.back())) return events;
  }
}

// The two outputs are picked out separately because a test cannot rely on how lines of one are
// ordered against lines of the other. Within one output the order is kept.
std::vector<std::string> lines_of(const std::vector<SidecarEvent>& events, bool standard_error) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (!standard_error) {
      if (const auto* out = std::get_if<SidecarStandardOutput>(&event)) lines.push_back(out->bytes);
    } else if (const auto* err = std::get_if<SidecarStandardError>(&event)) {
      lines.push_back(err->bytes);
    }
  }
  return lines;
}

TEST(SidecarProcess, SplitsOutputIntoLinesKeepingTheirEndingsThenReportsTheExit) {
  TestFolder folder;
  // The pause puts "split-" and "line\n" into separate writes, so the reader has to hold an
  // unfinished line until its ending arrives. The octal \377 is the byte 0xFF, which is not valid
  // UTF-8 and must come through unchanged.
  folder.write_script("kestrune-server",
                      "printf 'ready\\n'\n"
                      "printf 'crlf\\r\\nonly-cr\\rsplit-'\n"
                      "sleep 0.1\n"
                      "printf 'line\\n\\377bytes\\n'\n"
                      "printf 'to stderr\\n' >&2\n"
                      "printf 'no ending'\n"
                      "exit 3\n");
  auto command = make_sidecar_command(folder.path(), "kestrune-server");
  ASSERT_TRUE(command) << command.error();
  auto started = start_sidecar_process(*command);
  ASSERT_TRUE(started) << started.error();

  const auto events = all_events(started->events);
  // "\xFF" and "bytes" are separate literals because a hex escape takes every hex digit that
  // follows, and the "b" would become part of it.
  EXPECT_EQ(lines_of(events, false),
            (std::vector<std::string>{"ready\n", "crlf\r\n", "only-cr\r", "split-line\n",
                                      "\xFF"
                                      "bytes\n",
                                      "no ending"}));
  EXPECT_EQ(lines_of(events, true), (std::vector<std::string>{"to stderr\n"}));
  ASSERT_GE(events.size(), 2u);
  // The last event is the end of the stream, so the termination is the one before it.
  const auto* terminated = std::get_if<SidecarTerminated>(&events[events.size() - 2]);
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->code, 3);
  EXPECT_EQ(terminated->signal, std::nullopt);
  // After the end, the end again.
  EXPECT_TRUE(std::holds_alternative<SidecarEndOfStream>(started->events.next()));
}

TEST(SidecarProcess, GetsArgumentsAndOnlyTheGivenEnvironmentAndReadsEndOfFileOnRelease) {
  TestFolder folder;
  folder.write_script("kestrune-server",
                      "echo \"$1 $2 $3 $4\"\n"
                      "echo \"resource=$KESTRUNE_RESOURCE_DIR other=${OTHER-unset}\"\n"
                      "cat > /dev/null\n"
                      "echo stdin-closed\n");
  auto command = make_sidecar_command(folder.path(), "kestrune-server");
  ASSERT_TRUE(command);
  command->arguments = {"--port", "4100", "--internal-token", "00000000000000ab"};
  // PATH has to be handed over because the script runs cat.
  command->environment = {{"KESTRUNE_RESOURCE_DIR", "/res"}, {"PATH", "/usr/bin:/bin"}};
  auto started = start_sidecar_process(*command);
  ASSERT_TRUE(started);

  EXPECT_EQ(std::get<SidecarStandardOutput>(started->events.next()).bytes,
            "--port 4100 --internal-token 00000000000000ab\n");
  EXPECT_EQ(std::get<SidecarStandardOutput>(started->events.next()).bytes, "resource=/res other=unset\n");
  // cat returns only at the end of its standard input, so "stdin-closed" can arrive only after
  // release() has let go of the writing end.
  started->child.release();
  EXPECT_EQ(std::get<SidecarStandardOutput>(started->events.next()).bytes, "stdin-closed\n");
  const auto rest = all_events(started->events);
  // The three output lines have been read by now, so the termination is the first event left.
  const auto* terminated = std::get_if<SidecarTerminated>(&rest.front());
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->code, 0);
}

TEST(SidecarProcess, AKilledSidecarReportsItsSignal) {
  TestFolder folder;
  // exec turns the shell itself into sleep, so the signalled pid is the only process and no child
  // outlives it with the output pipes still open.
  folder.write_script("kestrune-server", "echo up\nexec sleep 30\n");
  auto started = start_sidecar_process(*make_sidecar_command(folder.path(), "kestrune-server"));
  ASSERT_TRUE(started);
  EXPECT_EQ(std::get<SidecarStandardOutput>(started->events.next()).bytes, "up\n");
  ::kill(started->child.pid(), SIGKILL);
  const auto events = all_events(started->events);
  const auto* terminated = std::get_if<SidecarTerminated>(&events.front());
  ASSERT_NE(terminated, nullptr);
  // An exit fills only the code and a signal only the signal; the first test checks the opposite
  // pair.
  EXPECT_EQ(terminated->code, std::nullopt);
  EXPECT_EQ(terminated->signal, SIGKILL);
}

TEST(SidecarProcess, AMissingExecutableIsAnErrorNotAStart) {
  TestFolder folder;
  EXPECT_FALSE(make_sidecar_command(folder.path(), "kestrune-server"));
  folder.write("kestrune-server", "not executable");
  EXPECT_FALSE(make_sidecar_command(folder.path(), "kestrune-server"));
}

}  // namespace
}  // namespace kestrune::shell

namespace kestrune::shell {
namespace {

TEST(SidecarProcess, ASidecarThatClosesItsOutputButRunsOnIsEndedAfterTheGrace) {
  TestFolder folder;
  // Closing both outputs ends the streams while the process would live on for thirty seconds.
  // Waiting for its exit alone would hold back the termination event that long.
  folder.write_script("kestrune-server", "exec >&- 2>&-\nexec sleep 30\n");
  auto started = start_sidecar_process(*make_sidecar_command(folder.path(), "kestrune-server"),
                                       std::chrono::milliseconds(100));
  ASSERT_TRUE(started);
  const auto events = all_events(started->events);
  const auto* terminated = std::get_if<SidecarTerminated>(&events.front());
  ASSERT_NE(terminated, nullptr);
  EXPECT_EQ(terminated->signal, SIGKILL);
}

}  // namespace
}  // namespace kestrune::shell

namespace kestrune::shell {
namespace {

// Signal 0 delivers nothing and only asks whether the pid exists. It also succeeds for a zombie,
// so false means that the process has been reaped.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(SidecarProcesses, EndingThemTermsEachSidecarKillsWhatIgnoresItAndStartsNoMore) {
  TestFolder folder;
  folder.write_script("ends-on-term", "echo up\nexec sleep 30\n");
  // Short sleeps in a loop, since a sleep child can outlive the killed shell and hold its pipes
  // open, here for at most 0.05 seconds.
  folder.write_script("ignores-term", "trap '' TERM\necho up\nwhile :; do sleep 0.05; done\n");
  SidecarProcesses sidecars;
  auto polite = sidecars.start(*make_sidecar_command(folder.path(), "ends-on-term"));
  auto stubborn = sidecars.start(*make_sidecar_command(folder.path(), "ignores-term"));
  ASSERT_TRUE(polite && stubborn);
  // Both are up (and the trap is set) before they are ended.
  EXPECT_EQ(std::get<SidecarStandardOutput>(polite->events.next()).bytes, "up\n");
  EXPECT_EQ(std::get<SidecarStandardOutput>(stubborn->events.next()).bytes, "up\n");
  EXPECT_EQ(sidecars.running(), 2u);

  // The 300 ms are what a sidecar gets between SIGTERM and SIGKILL; only the script that ignores
  // the first signal needs the second.
  sidecars.end_all(std::chrono::milliseconds(300));
  EXPECT_EQ(sidecars.running(), 0u);
  const auto polite_end = all_events(polite->events);
  EXPECT_EQ(std::get<SidecarTerminated>(polite_end.front()).signal, SIGTERM);
  const auto stubborn_end = all_events(stubborn->events);
  EXPECT_EQ(std::get<SidecarTerminated>(stubborn_end.front()).signal, SIGKILL);
  // Their end is told once they are reaped, so by now neither is even a zombie.
  EXPECT_FALSE(is_running(polite->child.pid()));
  EXPECT_FALSE(is_running(stubborn->child.pid()));

  const auto late = sidecars.start(*make_sidecar_command(folder.path(), "ends-on-term"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the application is ending");
}

TEST(SidecarProcesses, ASidecarThatEndedByItselfLeavesTheSet) {
  TestFolder folder;
  folder.write_script("quick", "exit 0\n");
  SidecarProcesses sidecars;
  auto started = sidecars.start(*make_sidecar_command(folder.path(), "quick"));
  ASSERT_TRUE(started);
  // The events themselves do not matter here. Reading to the end waits until the process is over,
  // and by then the set must have dropped it.
  all_events(started->events);
  EXPECT_EQ(sidecars.running(), 0u);
}

}  // namespace
}  // namespace kestrune::shell
