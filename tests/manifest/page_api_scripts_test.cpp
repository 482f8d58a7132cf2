// Runs the page API scripts in Node with a recording bridge, as a page would load them.
#include "manifest/page_api_scripts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/test_folder.h"
#include "platform/subprocess.h"
#include "shell/page_contract.h"

namespace kestrune::manifest {
namespace {

using nlohmann::json;

// A window of its own (an EventTarget) and a bridge that records each call and answers it.
constexpr std::string_view page_set_up = R"js(
const target = new EventTarget();
globalThis.window = globalThis;
window.addEventListener = target.addEventListener.bind(target);
window.removeEventListener = target.removeEventListener.bind(target);
window.dispatchEvent = target.dispatchEvent.bind(target);
const calls = [];
window.__KESTRUNE_BRIDGE__ = {
  invoke(command, args) {
    calls.push([command, args]);
    return Promise.resolve(command === 'websocket:connect' ? { id: 7 } : null);
  }
};
)js";

// Leaves one entry in the recorded calls for each awaited API call, in the order written here, so
// a call added or moved here needs the same change in expected_calls. The result leaves as a
// single JSON object on standard output. A throw inside the async function is printed as an error
// object instead, so Node still exits with 0 and the C++ side has to look for that key.
constexpr std::string_view page_calls = R"js(
const api = window.__KESTRUNE__;
(async () => {
  const facilities = Object.keys(api).sort();
  await api.app.getName();
  await api.app.getVersion();
  await api.app.getIdentifier();
  await api.window.startDragging();
  await api.window.setFullscreen(true);
  await api.window.isFullscreen();
  await api.webview.createWindow('preview-1', { url: 'http://localhost:5173/' });
  await api.deepLink.getCurrent();
  await api.dialog.open({ directory: true });
  await api.dialog.ask('Delete?', { kind: 'warning' });
  await api.process.restart();
  await api.process.exit();
  await api.opener.openUrl('https://kestrune.dev');
  await api.updater.check();
  const socket = await api.websocket.connect('ws://127.0.0.1:4318/ws');
  await socket.send('hello');
  // Messages before the first listener are kept for it; later ones reach every listener.
  api.websocket.receive(7, { type: 'text', data: 'early' });
  const received = [];
  socket.addListener((message) => received.push(message.data));
  api.websocket.receive(7, { type: 'text', data: 'late' });
  api.websocket.receive(8, { type: 'text', data: 'elsewhere' });
  const details = [];
  const stop = api.event.listen('kestrune:navigate', (detail) => details.push(detail));
  api.event.emit('kestrune:navigate', 'floor');
  stop();
  api.event.emit('kestrune:navigate', 'vault');
  const reinstalled = window.__KESTRUNE__ === api;
  console.log(JSON.stringify({ facilities, calls, received, details, reinstalled }));
})().catch((error) => { console.log(JSON.stringify({ error: String(error) })); });
)js";

TEST(PageApiScripts, InstallThePageApiAndCallTheBridgeWithFacilityCommands) {
  if (std::string(KESTRUNE_NODE).empty()) GTEST_SKIP() << "node is not installed";
  const auto scripts = page_api_scripts();
  // Stops here if the number differs, because front() below needs a non-empty list. A new script
  // means raising this number.
  ASSERT_EQ(scripts.size(), 7u);
  std::string program(page_set_up);
  // The order of joining matters: the set-up comes first, then the core at index 0, then the
  // facility scripts, which add nothing when the core has not run before them.
  for (const auto script : scripts) program += script;
  program += scripts.front();  // a second run of the core leaves the object alone
  program += page_calls;
  kestrune::testing::TestFolder folder;
  const auto file = folder.write("page.js", program);
  const auto run = platform::run_and_capture({KESTRUNE_NODE, file.string()}, std::chrono::seconds(60));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status.code, 0) << run->standard_error;
  // Parsing without exceptions turns malformed output into a discarded value, which is_object()
  // rejects, so the failure shows the raw text Node printed.
  const auto answer = json::parse(run->standard_output, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run->standard_output;
  // Has to come before the lookups below: an error object lacks calls, received and the rest, and
  // operator[] on a const json needs the key to exist.
  ASSERT_FALSE(answer.contains("error")) << answer["error"];

  namespace fc = shell::facility_command;
  // Builds the same two-element [command, args] array that the recording bridge pushes.
  const auto call = [](std::string_view command, json args) {
    return json::array({std::string(command), args});
  };
  // The explicit json::array is needed, since a plain brace list of pairs that start with a string
  // would become a JSON object. The entries show what the API adds to its arguments: createWindow
  // folds its label into the options, ask() becomes a message with yes_no buttons, exit() without
  // a code sends 0, and send('hello') is wrapped as a text message for socket 7.
  const json expected_calls = json::array({
      call(fc::app_name, json::object()),
      call(fc::app_version, json::object()),
      call(fc::app_identifier, json::object()),
      call(fc::window_start_dragging, json::object()),
      call(fc::window_set_fullscreen, {{"fullscreen", true}}),
      call(fc::window_is_fullscreen, json::object()),
      call(fc::webview_create_window, {{"url", "http://localhost:5173/"}, {"label", "preview-1"}}),
      call("deep_link:get_current", json::object()),
      call(fc::dialog_open, {{"directory", true}}),
      call(fc::dialog_message, {{"kind", "warning"}, {"message", "Delete?"}, {"buttons", "yes_no"}}),
      call(fc::process_restart, json::object()),
      call(fc::process_exit, {{"code", 0}}),
      call(fc::opener_open, {{"url", "https://kestrune.dev"}}),
      call("updater:check", json::object()),
      call(fc::websocket_connect, {{"url", "ws://127.0.0.1:4318/ws"}}),
      call(fc::websocket_send, {{"id", 7}, {"message", {{"type", "text"}, {"data", "hello"}}}}),
  });
  // Arrays compare by position, so this checks order and number too. The event calls and
  // websocket.receive have no entry, as they stay inside the page.
  EXPECT_EQ(answer["calls"], expected_calls);
  // The names are in JavaScript's sort order. They were read after the core's second run, so an
  // object replaced by that run would lack what the facility scripts had added.
  EXPECT_EQ(answer["facilities"], json({"app", "deepLink", "dialog", "event", "invoke", "opener", "process",
                                        "updater", "websocket", "webview", "window"}));
  // The message for socket 8 is absent, since the listener belongs to the socket with id 7.
  EXPECT_EQ(answer["received"], json({"early", "late"}));
  // 'vault' was emitted after stop(), so just the first detail arrives.
  EXPECT_EQ(answer["details"], json({"floor"}));
  EXPECT_EQ(answer["reinstalled"], true);
  // The script spells the two global names out as text. These checks tie that text to the shell's
  // constants, so renaming one side alone fails here.
  EXPECT_NE(scripts.front().find(std::string(shell::page_api_global)), std::string_view::npos);
  EXPECT_NE(scripts.front().find(std::string(shell::bridge_global)), std::string_view::npos);
}

TEST(PageApiScripts, RejectWithoutTheBridgeAndLeaveFacilitiesOutWithoutTheCore) {
  if (std::string(KESTRUNE_NODE).empty()) GTEST_SKIP() << "node is not installed";
  const auto scripts = page_api_scripts();
  std::string program = "globalThis.window = globalThis;\n";
  // Starts at 1 to leave the core out. The facility scripts must load quietly without it, as an
  // uncaught throw would end Node with a non-zero status.
  for (std::size_t i = 1; i < scripts.size(); ++i) program += scripts[i];
  // Read before the core is appended, because the core creates the object whose absence is
  // recorded here.
  program += "const without_core = window.__KESTRUNE__ === undefined;\n";
  program += scripts.front();
  // The rejection value is expected to be a plain string: JSON.stringify would turn an Error
  // object into {}.
  program += R"js(
window.__KESTRUNE__.app.getName().then(
  () => console.log('resolved'),
  (error) => console.log(JSON.stringify({ without_core, error })));
)js";
  kestrune::testing::TestFolder folder;
  const auto file = folder.write("page.js", program);
  const auto run = platform::run_and_capture({KESTRUNE_NODE, file.string()}, std::chrono::seconds(60));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->status.code, 0) << run->standard_error;
  // Had the promise resolved, the output would be the bare word resolved, which is not JSON and so
  // cannot equal the expected object.
  EXPECT_EQ(json::parse(run->standard_output, nullptr, false),
            json({{"without_core", true}, {"error", "the host bridge is not available"}}));
}

}  // namespace
}  // namespace kestrune::manifest
