// The commands that send HTTP requests from the host: to the sidecar, and to the maker's services.
#pragma once

#include <array>
#include <string>

#include "common/result.h"
#include "platform/http_client.h"
#include "shell/window_shell.h"

namespace kestrune::host {

// The methods the host forwards; anything else goes out as GET.
std::string forwarded_method(std::string_view method);

// { status, body, headers } as the page reads it: names lower case, values of visible ASCII, blank or
// tab only, the last accepted value of a repeated name winning; the body decoded by its charset.
shell::CommandValue fetch_response_json(platform::HttpAnswer answer);

const std::array<std::string, 3>& proxy_allowlist();

Result<shell::CommandValue> api_fetch(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> api_fetch_batch(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> proxy_fetch(shell::WindowShell& shell, const shell::Invocation& call);

}  // namespace kestrune::host
