/*
 * Makes the token of a window's bridge, writes the page script that sends it with each call, and
 * checks it when a posted message comes back as JSON. The script posts to the WebKit message
 * handler and passes the handler's promise on to the page's caller, with errors cut down to their
 * text. The script and the parser must agree on the field names token, command and args.
 */
#include "shell/gtk/bridge_script.h"

#include <random>

#include "common/untrusted_json.h"
#include "shell/page_contract.h"

namespace kestrune::shell::gtk {

std::string make_bridge_token() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    // Each word gives eight hex digits, lowest four bits first, so 0x1A becomes "a1000000"; four
    // words make a token of 32 digits.
    std::uint32_t bits = device();
    for (int i = 0; i < 8; ++i, bits >>= 4) token.push_back(digits[bits & 0xF]);
  }
  return token;
}

std::string bridge_script(std::string_view token) {
  // Dumping a string as JSON adds the quotes and escapes, which makes these three values string
  // literals that can be pasted into the script below.
  const std::string handler = nlohmann::json(std::string(bridge_message_handler)).dump();
  const std::string global = nlohmann::json(std::string(bridge_global)).dump();
  const std::string quoted_token = nlohmann::json(std::string(token)).dump();
  // The handler and the helpers are captured before any page script runs, so a page that replaces
  // them later cannot see the token or redirect the calls.
  return "(function () {\n"
         "  'use strict';\n"
         "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  var handler = handlers && handlers[" +
         handler +
         "];\n"
         "  if (!handler) return;\n"
         "  var post = handler.postMessage.bind(handler);\n"
         "  var token = " +
         quoted_token +
         ";\n"
         "  var reject = Promise.reject.bind(Promise);\n"
         "  function errorText(error) {\n"
         "    return error instanceof Error ? error.message : error;\n"
         "  }\n"
         "  var bridge = Object.freeze({\n"
         "    invoke: function (command, args) {\n"
         "      var message = { token: token, command: String(command), args: args === undefined ? {} : args "
         "};\n"
         "      var answer;\n"
         "      try { answer = post(message); } catch (error) { return reject(errorText(error)); }\n"
         "      return answer.then(undefined, function (error) { return reject(errorText(error)); });\n"
         "    }\n"
         "  });\n"
         "  Object.defineProperty(window, " +
         global +
         ", { value: bridge, enumerable: false, configurable: false, writable: false });\n"
         "})();\n";
}

// The token is compared before the command is looked at, so a message with a wrong token gets the
// same error whatever else it holds.
Result<BridgeCall> parse_bridge_message(std::string_view message_json, std::string_view token) {
  const auto message = parse_untrusted_json(message_json);
  if (message.is_discarded() || !message.is_object()) return failure("the bridge message is not an object");
  const auto sent_token = message.find("token");
  if (sent_token == message.end() || !sent_token->is_string() || sent_token->get<std::string>() != token) {
    return failure("the message did not come through the bridge of this page");
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string())
    return failure("the bridge message names no command");
  BridgeCall call;
  call.command = command->get<std::string>();
  // Missing and null args both leave the empty object of BridgeCall; any other JSON value, an
  // array or a number too, is passed on as it came.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) call.args = *args;
  return call;
}

}  // namespace kestrune::shell::gtk
