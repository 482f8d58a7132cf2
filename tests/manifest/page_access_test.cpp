// Pages calling the shell's facility commands through the headless shell: the capability check by
// window label and page origin, then what each command does.
#include <gtest/gtest.h>

#include <array>

#include "kestrune/build_settings.h"
#include "manifest/application_context.h"
#include "manifest/page_api_scripts.h"
#include "shell/headless/headless_shell.h"
#include "shell/page_contract.h"

namespace kestrune::shell {
namespace {

constexpr std::uint16_t page_sidecar_port = 4318;
constexpr std::string_view local_origin = host_page_origin;

manifest::ApplicationContext make_context() {
  auto context = manifest::build_application_context(manifest::embedded_asset_table(), page_sidecar_port);
  EXPECT_TRUE(context) << (context ? "" : context.error());
  return context ? std::move(*context) : manifest::ApplicationContext{};
}

Registrations make_registrations(bool with_facilities) {
  Registrations registrations;
  registrations.invoke_handler([](WindowShell&, const Invocation& call, Responder respond) {
    if (call.command != "api_fetch") return false;
    respond(CommandValue{{"host", call.command}, {"origin", call.origin}});
    return true;
  });
  if (with_facilities) {
    registrations.facility(Facility::opener)
        .facility(Facility::dialog)
        .facility(Facility::process)
        .facility(Facility::updater)
        .facility(Facility::websocket)
        .facility(Facility::deep_link);
  }
  return registrations;
}

// A running headless application with the windows "main", "auth", "learning" and "preview-1".
class RunningApp {
 public:
  explicit RunningApp(manifest::ApplicationContext context = make_context(), bool with_facilities = true) {
    EXPECT_TRUE(shell.start(make_registrations(with_facilities), std::move(context)));
    for (const char* label : {"auth", "learning", "preview-1"}) {
      WindowOptions options;
      options.label = label;
      options.url = "https://example.com/";
      EXPECT_TRUE(shell.open_window(options));
    }
  }

  Result<CommandValue> call(const std::string& label, std::string_view origin, const std::string& command,
                            nlohmann::json args = nlohmann::json::object()) {
    return shell.invoke_as_page(label, std::string(origin), command, std::move(args)).get();
  }
  Result<CommandValue> local(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return call("main", local_origin, command, std::move(args));
  }

  HeadlessShell shell;
};

std::string error_of(const Result<CommandValue>& result) { return result ? "" : result.error(); }

TEST(PageAccess, GrantsFacilityCommandsByWindowAndOrigin) {
  const std::vector<std::string> windows = {"main", "auth", "learning", "preview-1"};
  const std::vector<std::string> origins = {std::string(local_origin),
                                            "http://127.0.0.1:" + std::to_string(page_sidecar_port),
                                            "http://127.0.0.1:" + std::to_string(page_sidecar_port + 1),
                                            std::string(build_settings::signin_origin),
                                            "https://github.com",
                                            "https://example.com"};
  struct Row {
    std::string command;
    nlohmann::json args;
    // Per window, in the order above: one mark per origin, "Y" granted, "-" refused.
    std::array<std::string, 4> granted;
  };
  // The exit row comes last: a granted exit ends the application.
  const std::vector<Row> rows = {
      {"window:start_dragging", {}, {"YY----", "------", "YY----", "------"}},
      {"window:set_fullscreen", {{"fullscreen", true}}, {"YY----", "------", "YY----", "------"}},
      {"webview:create_window",
       {{"url", "http://localhost:5173/"}},
       {"YY----", "------", "YY----", "------"}},
      {"opener:open", {{"url", "https://kestrune.dev/docs"}}, {"YY-YY-", "YY-YY-", "YY-YY-", "------"}},
      {"websocket:connect", {{"url", "ws://127.0.0.1:4318/ws"}}, {"YY-YY-", "YY-YY-", "YY-YY-", "------"}},
      {"updater:check", {}, {"------", "------", "------", "------"}},
      {"process:exit", {{"code", 0}}, {"YY----", "------", "YY----", "------"}},
  };
  int new_windows = 0;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    for (std::size_t o = 0; o < origins.size(); ++o) {
      RunningApp app;
      for (const Row& row : rows) {
        nlohmann::json args = row.args.is_null() ? nlohmann::json::object() : row.args;
        if (row.command == "webview:create_window") args["label"] = "new-" + std::to_string(++new_windows);
        const auto answer = app.call(windows[w], origins[o], row.command, args);
        const bool granted = row.granted[w][o] == 'Y';
        const std::string where = row.command + " in " + windows[w] + " from " + origins[o];
        if (granted) {
          EXPECT_TRUE(answer) << where << ": " << error_of(answer);
        } else {
          EXPECT_EQ(error_of(answer), "Command " + row.command + " not allowed by ACL") << where;
        }
      }
      if (rows.back().granted[w][o] == 'Y') {
        EXPECT_EQ(app.shell.wait_for_exit(std::chrono::seconds(30)), 0);
      } else {
        EXPECT_TRUE(app.call(windows[w], origins[o], "api_fetch")) << "a refused exit ended the application";
      }
    }
  }
}

TEST(PageAccess, HostCommandsAreNeverCheckedUnlessTheTableSaysSo) {
  {
    RunningApp app;
    for (const char* label : {"main", "auth", "preview-1"}) {
      const auto answer = app.call(label, "https://example.com", "api_fetch");
      ASSERT_TRUE(answer) << label << ": " << error_of(answer);
      EXPECT_EQ((*answer)["origin"], "https://example.com");
    }
    EXPECT_EQ(error_of(app.local("no_such_command")), "Command no_such_command not found");
  }
  auto checked = make_context();
  checked.capabilities.check_host_commands = true;
  RunningApp app(std::move(checked));
  EXPECT_EQ(error_of(app.local("api_fetch")), "Command api_fetch not allowed by ACL");
}

TEST(PageAccess, OnlyTheShellsOwnAssetOriginIsLocal) {
  RunningApp app;
  // Other windows' pages may carry the same origin text; the label still decides.
  EXPECT_EQ(error_of(app.call("preview-1", local_origin, "window:start_dragging")),
            "Command window:start_dragging not allowed by ACL");
  for (const char* origin : {"asset://localhost.example.com", "http://asset.localhost", "null", ""}) {
    EXPECT_EQ(error_of(app.call("main", origin, "window:start_dragging")),
              "Command window:start_dragging not allowed by ACL")
        << origin;
  }
  EXPECT_TRUE(app.local("window:start_dragging"));
  EXPECT_TRUE(app.call("learning", "http://localhost:4318", "window:start_dragging"));
  EXPECT_EQ(app.shell.window_record("main")->drags_started, 1);
  EXPECT_EQ(app.shell.window_record("learning")->drags_started, 1);
}

TEST(FacilityCommands, AnswerApplicationInformationAndWindowState) {
  RunningApp app;
  EXPECT_EQ(app.local("app:name"), CommandValue("Kestrune"));
  EXPECT_EQ(app.local("app:version"), CommandValue("0.1.5"));
  EXPECT_EQ(app.local("app:identifier"), CommandValue("com.kestrune.desktop"));

  EXPECT_EQ(app.local("window:is_fullscreen"), CommandValue(false));
  EXPECT_TRUE(app.local("window:set_fullscreen", {{"fullscreen", true}}));
  EXPECT_TRUE(app.shell.window_record("main")->fullscreen);
  EXPECT_EQ(app.local("window:is_fullscreen"), CommandValue(true));
  EXPECT_EQ(error_of(app.local("window:set_fullscreen", {{"fullscreen", "yes"}})),
            "invalid args `fullscreen` for command `window:set_fullscreen`: expected a boolean");
  EXPECT_EQ(
      error_of(app.local("window:set_fullscreen")),
      "invalid args `fullscreen` for command `window:set_fullscreen`: command window:set_fullscreen missing "
      "required key fullscreen");
}

TEST(FacilityCommands, OpenWithTheSystemOnlyWhatTheShellPatternAllows) {
  RunningApp app;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://kestrune.dev/docs", true},   {"http://127.0.0.1:5173/", true}, {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false}, {"/home/user/project", false},    {"javascript:alert(1)", false},
      {" https://example.com", false},       {"HTTPS://example.com", false},
  };
  std::vector<std::string> opened;
  for (const auto& [url, allowed] : cases) {
    const auto answer = app.local("opener:open", {{"url", url}});
    EXPECT_EQ(answer.has_value(), allowed) << url << ": " << error_of(answer);
    if (allowed) opened.push_back(url);
  }
  EXPECT_EQ(app.shell.opened_with_system(), opened);
  EXPECT_EQ(error_of(app.local("opener:open", {{"url", "ftp://x"}})),
            "Not allowed to open \"ftp://x\": it does not match the configured pattern ^https?://");
}

TEST(FacilityCommands, NewWindowsTakeNoLabelThatTheTableGrantsAndOnlyWebAddresses) {
  RunningApp app;
  ASSERT_TRUE(app.local("webview:create_window", {{"label", "preview-7"},
                                                  {"url", "http://localhost:5173/"},
                                                  {"title", "Preview"},
                                                  {"width", 1024},
                                                  {"height", 700}}));
  const auto record = app.shell.window_record("preview-7");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url, "http://localhost:5173/");
  EXPECT_EQ(record->options.title, "Preview");
  EXPECT_EQ(record->options.width, 1024);
  EXPECT_EQ(record->options.height, 700);

  const std::vector<std::pair<nlohmann::json, std::string>> refused = {
      {{{"label", "auth"}, {"url", "https://evil.example/"}}, "a page cannot open a window labelled auth"},
      {{{"label", "learning"}, {"url", "https://evil.example/"}},
       "a page cannot open a window labelled learning"},
      {{{"label", "a b"}, {"url", "https://x/"}},
       "invalid args `label` for command `webview:create_window`: expected letters, digits, \"-\" and \"_\""},
      {{{"label", "p"}, {"url", "asset://localhost/index.html"}},
       "invalid args `url` for command `webview:create_window`: a new window opens only http and https "
       "addresses"},
      {{{"label", "p"}, {"url", "https://x/"}, {"width", -5}},
       "invalid args `width` for command `webview:create_window`: expected a positive number"},
      {{{"label", "preview-7"}, {"url", "https://x/"}}, "a window with the label preview-7 already exists"},
  };
  for (const auto& [args, error] : refused)
    EXPECT_EQ(error_of(app.local("webview:create_window", args)), error);
}

TEST(FacilityCommands, DialogsAnswerWithTheUsersChoice) {
  RunningApp app;
  EXPECT_EQ(app.local("dialog:open", {{"directory", true}, {"title", "Open project"}}), CommandValue());
  app.shell.answer_open_dialogs_with({"/home/user/project"});
  EXPECT_EQ(app.local("dialog:open", {{"directory", true}}), CommandValue("/home/user/project"));
  app.shell.answer_open_dialogs_with({"/a.png", "/b.png"});
  EXPECT_EQ(app.local("dialog:open", {{"multiple", true},
                                      {"defaultPath", "/home"},
                                      {"filters", {{{"name", "Images"}, {"extensions", {"png", "jpg"}}}}}}),
            CommandValue({"/a.png", "/b.png"}));
  const auto shown = app.shell.open_dialogs_shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].first, "main");
  EXPECT_TRUE(shown[0].second.directory);
  EXPECT_EQ(shown[0].second.title, "Open project");
  EXPECT_TRUE(shown[2].second.multiple);
  EXPECT_EQ(shown[2].second.default_path, "/home");
  ASSERT_EQ(shown[2].second.filters.size(), 1u);
  EXPECT_EQ(shown[2].second.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_EQ(
      error_of(app.local("dialog:open", {{"filters", "png"}})),
      "invalid args `filters` for command `dialog:open`: expected a list of {name, extensions} objects");

  app.shell.answer_message_dialogs_with(false);
  EXPECT_EQ(app.local("dialog:message", {{"message", "Delete?"}, {"kind", "warning"}, {"buttons", "yes_no"}}),
            CommandValue(false));
  const auto messages = app.shell.message_dialogs_shown();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second.message, "Delete?");
  EXPECT_EQ(messages[0].second.kind, MessageDialogOptions::Kind::warning);
  EXPECT_EQ(messages[0].second.buttons, MessageDialogOptions::Buttons::yes_no);
  EXPECT_EQ(error_of(app.local("dialog:message", {{"message", "x"}, {"kind", "fatal"}})),
            "invalid args `kind` for command `dialog:message`: expected info, warning or error");
}

TEST(FacilityCommands, ProcessControlRestartsAndExitsWithTheGivenCode) {
  RunningApp app;
  EXPECT_TRUE(app.local("process:restart"));
  EXPECT_EQ(app.shell.restarts_requested(), 1);
  EXPECT_EQ(
      error_of(app.local("process:exit", {{"code", 1.5}})),
      "invalid args `code` for command `process:exit`: expected an integer from -2147483648 to 2147483647");
  EXPECT_TRUE(app.local("process:exit", {{"code", 3}}));
  EXPECT_EQ(app.shell.wait_for_exit(std::chrono::seconds(30)), 3);
}

TEST(FacilityCommands, WebSocketsCarryMessagesBothWays) {
  RunningApp app;
  const auto connected = app.local("websocket:connect", {{"url", "ws://127.0.0.1:4318/ws"}});
  ASSERT_TRUE(connected) << error_of(connected);
  const std::uint64_t id = (*connected)["id"].get<std::uint64_t>();
  EXPECT_EQ(app.shell.websocket_record(id)->url, "ws://127.0.0.1:4318/ws");

  EXPECT_TRUE(app.local("websocket:send", {{"id", id}, {"message", {{"type", "text"}, {"data", "hello"}}}}));
  EXPECT_TRUE(
      app.local("websocket:send", {{"id", id}, {"message", {{"type", "binary"}, {"data", {0, 255}}}}}));
  EXPECT_TRUE(app.local("websocket:send", {{"id", id}, {"message", {{"type", "close"}}}}));
  const auto sent = app.shell.websocket_record(id)->sent;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].data, "hello");
  EXPECT_EQ(sent[1].kind, WebSocketMessage::Kind::binary);
  EXPECT_EQ(sent[1].data, std::string("\x00\xff", 2));
  EXPECT_EQ(sent[2].kind, WebSocketMessage::Kind::close);

  for (const auto& message :
       {nlohmann::json{{"type", "binary"}, {"data", {256}}}, nlohmann::json{{"type", "text"}},
        nlohmann::json{{"type", "shout"}}, nlohmann::json("hello")}) {
    EXPECT_FALSE(app.local("websocket:send", {{"id", id}, {"message", message}})) << message;
  }
  EXPECT_EQ(
      error_of(app.local("websocket:send", {{"id", 999}, {"message", {{"type", "text"}, {"data", "x"}}}})),
      "no WebSocket connection 999 of this page");
  EXPECT_EQ(error_of(app.local("websocket:connect", {{"url", "http://127.0.0.1:4318/ws"}})),
            "invalid args `url` for command `websocket:connect`: expected a ws or wss address");

  // What arrives goes to the page as data: the JSON text cannot break out of the call.
  app.shell.deliver_websocket_message(id, {WebSocketMessage::Kind::text, "\");alert(1);//\u2028"});
  const auto scripts = app.shell.window_record("main")->scripts;
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "window.__KESTRUNE__ && window.__KESTRUNE__.websocket && window.__KESTRUNE__.websocket.receive(" +
                std::to_string(id) + ", {\"data\":\"\\\");alert(1);//\\u2028\",\"type\":\"text\"});");
}

TEST(FacilityCommands, GrantedCommandsTheShellLacksOrHasNotRegisteredSaySo) {
  {
    RunningApp app;
    for (const char* command : {"menu:new", "dialog:save", "path:join", "deep_link:get_current"}) {
      EXPECT_EQ(error_of(app.local(command)),
                std::string("Command ") + command + " is not implemented by this window shell");
    }
  }
  RunningApp bare(make_context(), false);
  EXPECT_EQ(error_of(bare.local("opener:open", {{"url", "https://x/"}})),
            "Command opener:open is not available: the opener facility is not registered");
  // Refused, not answered with null: the page reads null as the user's cancel, and only a
  // refusal as a shell without a dialog, where it offers its own folder picker.
  EXPECT_EQ(error_of(bare.local("dialog:open", {{"directory", true}})),
            "Command dialog:open is not available: the dialog facility is not registered");
  EXPECT_TRUE(bare.local("window:start_dragging"));
}

TEST(FacilityCommands, EveryWindowGetsThePageApiScriptsWhenTheConfigurationTurnsThemOn) {
  {
    RunningApp app;
    const auto expected = manifest::page_api_scripts();
    for (const char* label : {"main", "preview-1"}) {
      const auto scripts = app.shell.window_record(label)->page_api_scripts;
      ASSERT_EQ(scripts.size(), expected.size()) << label;
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(scripts[i], expected[i]);
    }
  }
  auto off = make_context();
  off.config.security.page_api_injection = false;
  RunningApp app(std::move(off));
  EXPECT_TRUE(app.shell.window_record("main")->page_api_scripts.empty());
}

}  // namespace
}  // namespace kestrune::shell
