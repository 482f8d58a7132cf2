/*
 * Checks sign-in by deep link from the callback URL to the stored session. A sign-in begins when a
 * page opens an address of the sign-in service; the callback link then brings a code, the host
 * exchanges it over HTTPS and hands the tokens to the sidecar, and the page hears of success or
 * failure through an event. The first tests cover the parsing, masking and pending-state rules
 * alone. The next ones run a headless host against loopback servers, and the last one uses a
 * separate sidecar process with a database on disk.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "host/commands/command_router.h"
#include "host/deep_link_sign_in.h"
#include "host/setup_hook.h"
#include "host/sidecar_launch.h"
#include "host/startup.h"
#include "host/window_handlers.h"
#include "in_process_sidecar.h"
#include "loopback_http_server.h"
#include "shell/headless/headless_shell.h"
#include "support/loopback_https_server.h"
#include "test_folder.h"

namespace kestrune::host {
namespace {

using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::LoopbackHttpsServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Expected as the bearer token on the hand-overs to the sidecar, and expected to be absent from
// the log.
constexpr const char* internal_token = "0123456789abcdef";
// Page events are recognised by comparing whole scripts, so this text and the one below must match
// the host's output to the character.
const std::string completion = "window.dispatchEvent(new CustomEvent(\"kestrune:auth-complete\"))";
const std::string refusal =
    "window.dispatchEvent(new CustomEvent(\"kestrune:auth-error\", { detail: \"Exchange failed\" }))";

TEST(CallbackLinks, OnlyTheFirstCodePairOfTheQueryCountsDecodedOnlyWhenItGivesUtf8) {
  const std::string prefix = "kestrune://auth/callback";
  // Being a callback and carrying a code are judged separately, so a link can be a callback
  // without a code. In "%41%zz%+5%4" only "%41" is a percent sign with two hex digits and becomes
  // "A"; the rest stays as written. A plus sign stays a plus, a fragment stays part of the value,
  // and "a=b" shows that only the first equals sign separates name and value.
  const struct {
    std::string url;
    bool is_callback;
    std::optional<std::string> code;
  } cases[] = {
      {prefix + "?code=abc", true, "abc"},
      {prefix + "X?code=abc", true, "abc"},  // only the prefix is compared
      {"KESTRUNE://auth/callback?code=abc", false, std::nullopt},
      {"kestrune://auth/other?code=abc", false, std::nullopt},
      {prefix, true, std::nullopt},
      {prefix + "?code", true, std::nullopt},
      {prefix + "?Code=abc", true, std::nullopt},
      {prefix + "?code=&code=abc", true, std::nullopt},  // the empty first pair decides
      {prefix + "?x=1?code=abc", true, std::nullopt},    // the query ends at the second "?"
      {prefix + "?state=1&code=a%2Bb", true, "a+b"},
      {prefix + "?code=a+b", true, "a+b"},
      {prefix + "?code=abc#top", true, "abc#top"},
      {prefix + "?code=a=b", true, "a=b"},
      {prefix + "?code=%41%zz%+5%4", true, "A%zz%+5%4"},
      {prefix + "?code=%FF", true, "%FF"},
      {prefix + "?code=%C3%A9", true, "\xC3\xA9"},
      {prefix + "?code=%C3%A9%FF", true, "%C3%A9%FF"},  // not UTF-8 as a whole: nothing is decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const CallbackLink link = parse_callback_link(c.url);
    EXPECT_EQ(link.is_callback, c.is_callback);
    EXPECT_EQ(link.code, c.code);
  }
}

TEST(CallbackLinks, LogFormMasksEveryQueryValueAFragmentIncluded) {
  // Masking begins after the first "?", so "a=b" in the host part stays. A value runs up to the
  // next "&" or "?", which makes "abc#top" a single "***", while "x" without an equals sign is
  // kept. It goes further than the parser, which stops at the second "?": a code standing there is
  // not used but is still masked.
  const struct {
    const char* url;
    const char* masked;
  } cases[] = {
      {"kestrune://auth/callback?code=abc", "kestrune://auth/callback?code=***"},
      {"kestrune://auth/callback?state=s1&code=abc#top&x", "kestrune://auth/callback?state=***&code=***&x"},
      {"kestrune://auth/callback?x=1?code=a=b", "kestrune://auth/callback?x=***?code=***"},
      {"kestrune://auth/callback", "kestrune://auth/callback"},
      {"kestrune://a=b/c?code=z", "kestrune://a=b/c?code=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_deep_link(c.url), c.masked) << c.url;
}

TEST(PendingSignIn, AcceptsOneCallbackPerSignInWithinTenMinutes) {
  // The clock is read through a reference to this variable, so adding to it moves time for the
  // object under test.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  PendingSignIn pending("https://auth.example.test", [&now] { return now; });
  EXPECT_FALSE(pending.take());  // nothing begun

  pending.begin();
  // Exactly ten minutes is still in time; one second more, as below, is not.
  now += 10min;
  EXPECT_TRUE(pending.take());
  EXPECT_FALSE(pending.take());  // once per sign-in

  pending.begin();
  now += 10min + 1s;
  EXPECT_FALSE(pending.take());  // too late

  const struct {
    const char* url;
    bool begins;
  } opened[] = {
      {"https://auth.example.test/signin?x=1", true}, {"https://auth.example.test/", true},
      {"https://auth.example.test", false},           {"https://auth.example.test.evil.test/", false},
      {"http://auth.example.test/", false},           {"https://AUTH.example.test/", false},
  };
  for (const auto& c : opened) {
    pending.note_opened_url(c.url);
    // take() uses up what the row began, so a later row that expects false cannot pass or fail on
    // an earlier sign-in.
    EXPECT_EQ(pending.take(), c.begins) << c.url;
  }
}

// A running headless host whose deep links go to the HTTPS sign-in stand-in and whose sidecar is a
// loopback server answering the hand-overs with the chosen status.
class SignInHost {
 public:
  SignInHost(LoopbackHttpsServer& service, std::uint16_t sidecar_port) {
    SignInService sign_in{service.origin(), std::make_shared<platform::HttpClient>(
                                                platform::HttpClientSettings{.total_timeout_ms = 20'000,
                                                                             .connect_timeout_ms = 5'000,
                                                                             .use_proxy = false,
                                                                             .ca_file = service.ca_file()})};
    // The setup hook captures the service by value because sign_in is local to this constructor
    // while the registrations are moved into the shell.
    shell::Registrations registrations;
    registrations.invoke_handler(invoke_handler)
        .window_event_handler(window_close_handler)
        .setup_hook([sign_in, sidecar_port](shell::WindowShell& shell) -> Result<void> {
          shell.manage_state(std::make_shared<SidecarRedirectUrl>(sidecar_port, internal_token,
                                                                  testing::in_process_sidecar(sidecar_port)));
          listen_for_sign_in_links(shell, sign_in, internal_token, sidecar_port);
          return {};
        });
    EXPECT_TRUE(shell_.start(std::move(registrations), *manifest::build_application_context(
                                                           manifest::embedded_asset_table(), sidecar_port)));
  }

  // Calls a command as the page in main would and blocks until the answer is there.
  Result<shell::CommandValue> call(const std::string& command, json args) {
    return shell_.invoke_as_page("main", "asset://localhost", command, std::move(args)).get();
  }
  // A braced list of strings turns into a JSON array, for one link as well as for several.
  // Payloads that are not such a list are raised on the shell directly.
  void deep_link(const json& urls) { shell_.raise_event(std::string(shell::deep_link_event), urls.dump()); }
  std::vector<std::string> main_scripts() { return shell_.window_record("main")->scripts; }
  // Waits for the page event a finished task fires into main.
  std::vector<std::string> events_in_main(std::size_t count) {
    // Tries for up to 10 seconds, 400 times 25 ms. On success it returns all events seen so far,
    // which may be more than count; when time runs out it returns an empty list, so the caller's
    // comparison fails.
    for (int i = 0; i < 400; ++i) {
      std::vector<std::string> events;
      for (const auto& script : main_scripts()) {
        if (script == completion || script == refusal) events.push_back(script);
      }
      if (events.size() >= count) return events;
      std::this_thread::sleep_for(25ms);
    }
    return {};
  }

  shell::HeadlessShell shell_;
};

// "extra" is a field that must not turn up in any hand-over. The GitHub token is pasted in
// unescaped, so it may hold no quotes or backslashes.
std::string tokens_json(const std::string& github_token) {
  return R"({"access_token":"acc-1","refresh_token":"ref-1","github_token":")" + github_token +
         R"(","extra":1})";
}

TEST(DeepLinkSignIn, ExchangeOutcomesDecideTheHandOverAndThePageEvent) {
  // The two answers are judged differently: the exchange must return exactly 200, so 201 is a
  // refusal, while the sidecar may return 299 and still count as successful. A 200 body that is
  // not JSON is handed over as it stands, and JSON without the expected fields gives empty tokens.
  // The body in hand_over is the first request expected at the sidecar, and github says whether a
  // second one follows.
  const struct {
    const char* name;
    std::string exchange_answer;
    int sidecar_status;  // 0: the sidecar does not answer at all
    std::optional<std::string> hand_over;
    bool github;
    std::string event;
    std::string log;
  } cases[] = {
      {"full answer", LoopbackHttpServer::answer(200, tokens_json("gh-1")), 200,
       R"({"refresh_token":"ref-1","token":"acc-1"})", true, completion,
       "[deep-link] auth tokens stored via sidecar\n[deep-link] GitHub token stored via sidecar\n"},
      {"201 is a refusal", LoopbackHttpServer::answer(201, "nope"), 200, std::nullopt, false, refusal,
       "[deep-link] exchange failed (201): nope\n"},
      {"non-JSON 200", LoopbackHttpServer::answer(200, "plain text"), 200, "plain text", false, completion,
       "[deep-link] auth tokens stored via sidecar\n"},
      {"JSON list", LoopbackHttpServer::answer(200, "[1,2]"), 200, R"({"refresh_token":"","token":""})",
       false, completion, ""},
      {"empty GitHub token", LoopbackHttpServer::answer(200, tokens_json("")), 200,
       R"({"refresh_token":"ref-1","token":"acc-1"})", false, completion, ""},
      {"sidecar 500", LoopbackHttpServer::answer(200, tokens_json("gh-1")), 500,
       R"({"refresh_token":"ref-1","token":"acc-1"})", true, refusal,
       "[deep-link] sidecar callback returned 500 Internal Server Error\n"
       "[deep-link] GitHub token store returned 500 Internal Server Error\n"},
      {"sidecar 299", LoopbackHttpServer::answer(200, tokens_json("")), 299,
       R"({"refresh_token":"ref-1","token":"acc-1"})", false, completion,
       "[deep-link] auth tokens stored via sidecar\n"},
      {"sidecar gone", LoopbackHttpServer::answer(200, tokens_json("")), 0,
       R"({"refresh_token":"ref-1","token":"acc-1"})", false, refusal,
       "[deep-link] sidecar callback failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpsServer service([&](const RecordedRequest&) { return c.exchange_answer; });
    LoopbackHttpServer sidecar(
        [&](const RecordedRequest&) { return LoopbackHttpServer::answer(c.sidecar_status, "{}"); });
    // Stopped only after it has been given a port, so the host has an address at which nobody
    // answers.
    if (c.sidecar_status == 0) sidecar.stop();
    SignInHost host(service, sidecar.port());
    (void)host.shell_.hide_window({"main"});
    // Opening an address of the service is what begins the sign-in; without it the link below
    // would be refused. The window was hidden first, so the visibility check at the end can tell
    // whether the host showed it.
    ASSERT_TRUE(host.call("open_url", {{"url", service.origin() + "/signin?state=s"}}));

    ::testing::internal::CaptureStderr();
    // "%2D" decodes to "-", so the exchange has to receive "one-time" rather than the text of the
    // link.
    host.deep_link({"kestrune://auth/callback?code=one%2Dtime"});
    const auto events = host.events_in_main(1);
    // Lets work still queued for the main thread finish before the log and the window state are
    // read.
    host.shell_.drain_main_thread();
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(events, std::vector<std::string>{c.event});
    const auto exchanges = service.requests();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].method, "POST");
    EXPECT_EQ(exchanges[0].target, "/api/auth/exchange");
    EXPECT_EQ(exchanges[0].body, R"({"code":"one-time"})");
    // The internal token is meant for the sidecar alone, so the exchange request must carry no
    // authorization.
    for (const auto& [name, value] : exchanges[0].headers) EXPECT_NE(name, "Authorization");

    std::vector<RecordedRequest> handed = sidecar.requests();
    // "full answer" expects two requests and "201 is a refusal" none. "sidecar 500" also expects
    // two: the GitHub token is sent even though the first hand-over was refused. A stopped sidecar
    // records nothing.
    const std::size_t sent = c.sidecar_status == 0 ? 0u : (c.hand_over ? 1u : 0u) + (c.github ? 1u : 0u);
    ASSERT_EQ(handed.size(), sent);
    if (c.hand_over && sent > 0) {
      EXPECT_EQ(handed[0].target, "/api/pro/auth/callback");
      EXPECT_EQ(handed[0].body, *c.hand_over);
      EXPECT_THAT(handed[0].headers, ::testing::Contains(std::pair<std::string, std::string>(
                                         "Authorization", std::string("Bearer ") + internal_token)));
      EXPECT_THAT(handed[0].headers, ::testing::Contains(std::pair<std::string, std::string>(
                                         "Content-Type", "application/json")));
    }
    // The GitHub token goes second, after the sign-in tokens, which is why it is looked for at
    // index 1.
    if (c.github) {
      EXPECT_EQ(handed[1].target, "/api/github/auth/store-token");
      EXPECT_EQ(handed[1].body, R"({"token":"gh-1"})");
    }
    EXPECT_THAT(log, HasSubstr("[deep-link] received: kestrune://auth/callback?code=***\n"));
    EXPECT_THAT(log, HasSubstr(c.log));
    // "one" occurs in both the encoded and the decoded form of the code, so this catches either of
    // them.
    EXPECT_THAT(log, Not(HasSubstr("one")));
    EXPECT_THAT(log, Not(HasSubstr(internal_token)));
    // Only a finished sign-in brings main forward.
    EXPECT_EQ(host.shell_.window_record("main")->visible, c.event == completion);
    EXPECT_EQ(host.shell_.window_record("main")->focused, c.event == completion);
  }
}

TEST(DeepLinkSignIn, OnlyASignInBegunThroughTheHostIsCompletedAndOnlyOnce) {
  LoopbackHttpsServer service(
      [](const RecordedRequest&) { return LoopbackHttpServer::answer(200, tokens_json("")); });
  LoopbackHttpServer sidecar([](const RecordedRequest&) { return LoopbackHttpServer::answer(200, "{}"); });
  SignInHost host(service, sidecar.port());

  ::testing::internal::CaptureStderr();
  // Nothing begun: a link from anywhere is refused and changes nothing.
  host.deep_link({"kestrune://auth/callback?code=forged"});
  // Pages of other origins begin nothing.
  ASSERT_TRUE(host.call("open_url", {{"url", "https://example.test/?code=x"}}));
  // The page did open an address just before, but of another origin, so still nothing is pending.
  host.deep_link({"kestrune://auth/callback?code=forged"});
  // Malformed payloads and links without a code do not use the pending sign-in up.
  ASSERT_TRUE(host.call("open_auth_window", {{"url", service.origin() + "/signin"}}));
  host.shell_.raise_event(std::string(shell::deep_link_event), "not json");
  // One entry that is not a string spoils the whole payload, including the valid link before it.
  // Were that link used, it would take the pending sign-in and "first" would be refused.
  host.shell_.raise_event(std::string(shell::deep_link_event), R"(["kestrune://auth/callback?code=x", 5])");
  host.deep_link({"kestrune://auth/callback?code="});
  // One sign-in, one callback: the second link of the payload is refused.
  host.deep_link({"kestrune://auth/callback?code=first", "kestrune://auth/callback?code=second"});
  // Waits until the first sign-in is complete, so "third" arrives after its end and not while it
  // is under way.
  const auto events = host.events_in_main(1);
  host.deep_link({"kestrune://auth/callback?code=third"});
  host.shell_.drain_main_thread();
  std::this_thread::sleep_for(200ms);  // room for a task that must not have started
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(events, std::vector<std::string>{completion});
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body, R"({"code":"first"})");
  // The exchange answer has an empty GitHub token, so one hand-over is all the sidecar gets.
  EXPECT_EQ(sidecar.requests().size(), 1u);
  EXPECT_EQ(host.events_in_main(1).size(), 1u);
  const std::string refused =
      "[deep-link] callback refused: no sign-in started in Kestrune is waiting for it\n";
  std::size_t refusals = 0;
  for (std::size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
    ++refusals;
  // The four are "forged" twice, "second" and "third". The malformed payloads and the link with an
  // empty code are not refused in these words and leave the sign-in pending.
  EXPECT_EQ(refusals, 4u);
  EXPECT_THAT(log, HasSubstr("[deep-link] no code parameter found\n"));
  for (const char* secret : {"forged", "first", "second", "third"}) EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST(DeepLinkSignIn, AnExchangeThatGetsNoAnswerEndsWithoutAPageEvent) {
  LoopbackHttpsServer service([](const RecordedRequest&) { return std::string(); });
  // The origin stays known after the stop, so the sign-in can begin while the later exchange
  // request finds no server.
  service.stop();
  LoopbackHttpServer sidecar([](const RecordedRequest&) { return LoopbackHttpServer::answer(200, "{}"); });
  SignInHost host(service, sidecar.port());
  ASSERT_TRUE(host.call("open_auth_window", {{"url", service.origin() + "/signin"}}));

  ::testing::internal::CaptureStderr();
  host.deep_link({"kestrune://auth/callback?code=abc"});
  std::string log;
  // Waits up to 10 seconds for the message. Reading the captured text ends the capture, so each
  // round without the message starts a new one, and log holds only what the latest round caught.
  for (int i = 0; i < 400 && log.find("exchange request failed") == std::string::npos; ++i) {
    std::this_thread::sleep_for(25ms);
    log = ::testing::internal::GetCapturedStderr();
    if (log.find("exchange request failed") == std::string::npos) ::testing::internal::CaptureStderr();
  }
  EXPECT_THAT(log, HasSubstr("[deep-link] exchange request failed: "));
  EXPECT_TRUE(sidecar.requests().empty());
  // A request that gets no answer is only logged. This differs from an answer other than 200,
  // after which the page receives the refusal event.
  for (const auto& script : host.main_scripts()) {
    EXPECT_NE(script, completion);
    EXPECT_NE(script, refusal);
  }
}

// The stand-in sidecars started for a port, found by their command line.
std::vector<pid_t> stand_ins_on(std::uint16_t port) {
  std::vector<pid_t> pids;
  std::error_code ignored;
  // Arguments in /proc are separated by zero bytes. The explicit length 7 keeps the one after
  // "--port", which would otherwise end the literal, and the zero byte at the end keeps port 4100
  // from matching 41000.
  const std::string wanted = std::string("--port\0", 7) + std::to_string(port) + '\0';
  // With the error code, a failure to open the folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string command_line = kestrune::testing::read_file(entry.path() / "cmdline");
    // Only a folder whose command line matched gets this far, so names in /proc that are not
    // numbers do not reach stoi.
    if (command_line.find(wanted) != std::string::npos) pids.push_back(std::stoi(entry.path().filename()));
  }
  return pids;
}

TEST(DeepLinkSignIn, ARoundTripThroughTheSignInWindowSignsTheStandInSidecarIn) {
  kestrune::testing::TestFolder folder;
  std::filesystem::create_directories(folder.path() / "bin");
  // The host looks for the sidecar under this name in the folder it is given, so the server
  // program is linked there.
  std::filesystem::create_symlink(KESTRUNE_SERVER_EXECUTABLE, folder.path() / "bin" / "kestrune-server");
  ::setenv("KESTRUNE_DATA_DIR", (folder.path() / "data").c_str(), 1);

  LoopbackHttpsServer service([](const RecordedRequest& request) {
    // The stand-in sidecar asks whose the handed-over token is before it keeps it.
    if (request.target == "/api/auth/me") {
      // The token the exchange below gives out. The sidecar gets the user's name only if it passes
      // on exactly this one.
      const std::pair<std::string, std::string> bearer("Authorization", "Bearer acc-e2e");
      const bool known = std::ranges::find(request.headers, bearer) != request.headers.end();
      return known ? LoopbackHttpServer::answer(200, R"({"id":"user-e2e","name":"Ada Lovelace"})")
                   : LoopbackHttpServer::answer(401, R"({"error":"unknown token"})");
    }
    if (request.body == R"({"code":"good-code"})") {
      return LoopbackHttpServer::answer(
          200, R"({"access_token":"acc-e2e","refresh_token":"ref-e2e","github_token":"gh-e2e"})",
          "Content-Type: application/json\r\n");
    }
    // A broken answer: no tokens at all.
    if (request.body == R"({"code":"broken-code"})") return LoopbackHttpServer::answer(200, R"({"ok":true})");
    return LoopbackHttpServer::answer(401, R"({"error":"unknown code"})");
  });
  // The host learns the service's origin and certificate from this value. The sidecar is a
  // separate process and gets the same two through the environment variables set below, before it
  // is started.
  SignInService sign_in{service.origin(), std::make_shared<platform::HttpClient>(
                                              platform::HttpClientSettings{.total_timeout_ms = 20'000,
                                                                           .connect_timeout_ms = 5'000,
                                                                           .use_proxy = false,
                                                                           .ca_file = service.ca_file()})};
  ::setenv("KESTRUNE_SIGN_IN_ORIGIN", service.origin().c_str(), 1);
  ::setenv("KESTRUNE_SIGN_IN_CA_FILE", service.ca_file().c_str(), 1);
  const std::uint16_t port = reserve_sidecar_port();
  // Gives the test a way to stop what the setup hook starts; it is used at the end, before the
  // sidecar is killed.
  std::stop_source stop;
  auto shell = std::make_unique<shell::HeadlessShell>(shell::HeadlessShellOptions{
      .sidecar_folder = folder.path() / "bin", .resource_dir = folder.path() / "res"});
  shell::Registrations registrations;
  registrations.invoke_handler(invoke_handler)
      .window_event_handler(window_close_handler)
      .setup_hook([&](shell::WindowShell& running) {
        return setup_hook(running, port, Waiting::real(), stop.get_token(), sign_in);
      });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(shell->start(std::move(registrations),
                           *manifest::build_application_context(manifest::embedded_asset_table(), port)));
  // Taken from the running host, because the status requests need it and the log is searched for
  // it later.
  const std::string token = shell->get_state<SidecarRedirectUrl>()->internal_token();
  // Asks the sidecar directly, past the host. Without an answer it gives a JSON null, whose
  // "authenticated" equals neither true nor false, so the checks fail either way. Parsing is told
  // not to throw.
  const auto status = [&] {
    const auto answer = platform::HttpClient({.total_timeout_ms = 10'000, .use_proxy = false})
                            .send({.method = "GET",
                                   .url = "http://127.0.0.1:" + std::to_string(port) + "/api/pro/status",
                                   .headers = {{"Authorization", "Bearer " + token}},
                                   .body = std::nullopt});
    return answer ? json::parse(answer->body, nullptr, false) : json();
  };
  // Polls for up to 10 seconds like the helper of the other tests, but returns whatever it has
  // found when time runs out. The list is rebuilt each round because the window's scripts are read
  // from the beginning.
  const auto wait_for_events = [&](std::size_t count) {
    std::vector<std::string> events;
    for (int i = 0; i < 400 && events.size() < count; ++i) {
      std::this_thread::sleep_for(25ms);
      events.clear();
      const std::vector<std::string> scripts = shell->window_record("main")->scripts;
      for (const auto& script : scripts) {
        if (script == completion || script == refusal) events.push_back(script);
      }
    }
    return events;
  };
  // Shows that the sidecar already answers once start() has returned, and that the later true
  // comes from the sign-in.
  EXPECT_EQ(status()["authenticated"], false);

  const auto page = [&](const std::string& command, json args) {
    return shell->invoke_as_page("main", "asset://localhost", command, std::move(args)).get();
  };
  ASSERT_TRUE(page("open_auth_window", {{"url", service.origin() + "/signin?client=desktop"}}));
  shell->raise_event(std::string(shell::deep_link_event), R"(["kestrune://auth/callback?code=good-code"])");
  EXPECT_EQ(wait_for_events(1), std::vector<std::string>{completion});
  EXPECT_EQ(status()["authenticated"], true);
  EXPECT_EQ(status()["name"], "Ada Lovelace");
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "data" / "kestrune-server.db").c_str(), &info), 0);
  // The mask leaves only the permission bits. The database may be read and written by its owner
  // and by nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A later sign-in whose exchange answer holds no tokens is refused by the sidecar: the page hears of
  // the failure and the session stays.
  ASSERT_TRUE(page("open_url", {{"url", service.origin() + "/account"}}));
  // The service answers this code with 200 but without tokens, so the exchange passes and only the
  // sidecar, with its 400, turns the sign-in down.
  shell->raise_event(std::string(shell::deep_link_event), R"(["kestrune://auth/callback?code=broken-code"])");
  // The scripts of the first sign-in are still on record, so both events are expected, in this
  // order.
  EXPECT_EQ(wait_for_events(2), (std::vector<std::string>{completion, refusal}));
  EXPECT_EQ(status()["authenticated"], true);
  shell->drain_main_thread();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(log, HasSubstr("[deep-link] auth tokens stored via sidecar\n"));
  EXPECT_THAT(log, HasSubstr("[deep-link] GitHub token stored via sidecar\n"));
  EXPECT_THAT(log, HasSubstr("[deep-link] sidecar callback returned 400 Bad Request\n"));
  // "e2e" is part of all three tokens, so a single search covers them.
  for (const std::string& secret :
       {std::string("good-code"), std::string("broken-code"), std::string("e2e"), token}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }

  // The stop comes before the kill, because a supervisor that had not been stopped would answer
  // the sidecar's end with a restart.
  stop.request_stop();
  for (const pid_t pid : stand_ins_on(port)) ::kill(pid, SIGKILL);
  shell.reset();
  // Catches a sidecar that was started between the first round and the end of the shell; left
  // alone, it would outlive the test.
  for (const pid_t pid : stand_ins_on(port)) ::kill(pid, SIGKILL);
  ::unsetenv("KESTRUNE_DATA_DIR");
  ::unsetenv("KESTRUNE_SIGN_IN_ORIGIN");
  ::unsetenv("KESTRUNE_SIGN_IN_CA_FILE");
}

}  // namespace
}  // namespace kestrune::host
