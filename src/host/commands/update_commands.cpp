#include "host/commands/update_commands.h"

#include "host/commands/command_arguments.h"
#include "host/updates/updater.h"

namespace kestrune::host {
namespace {

Result<Updater> updater_for_call(shell::WindowShell& shell, const shell::Invocation& call) {
  auto channel = CommandArguments(call).optional_text("channel");
  if (!channel) return failure(channel.error());
  const auto settings = shell.get_state<UpdaterSettings>();
  if (!settings) return failure("updates are not set up in this run of Kestrune");
  return Updater::build(*settings, feed_url(settings->feed_origin, *channel));
}

}  // namespace

Result<shell::CommandValue> check_for_update(shell::WindowShell& shell, const shell::Invocation& call) {
  auto updater = updater_for_call(shell, call);
  if (!updater) return failure(updater.error());
  auto update = updater->check();
  if (!update) return failure(update.error());
  shell.get_state<UpdaterSettings>()->checked->remember(updater->feed_url(), *update);
  if (!*update) return nullptr;
  shell::CommandValue info;
  info["version"] = (*update)->version;
  info["body"] = (*update)->notes ? shell::CommandValue(*(*update)->notes) : shell::CommandValue(nullptr);
  return info;
}

// The release the user accepted is the one the last check returned: the feed is not asked again,
// so a release published or pulled since then changes nothing about what is installed.
Result<shell::CommandValue> install_update(shell::WindowShell& shell, const shell::Invocation& call) {
  auto updater = updater_for_call(shell, call);
  if (!updater) return failure(updater.error());
  const auto accepted = shell.get_state<UpdaterSettings>()->checked->accepted(updater->feed_url());
  if (!accepted) return failure("There is no update to install: no check of this channel found one");
  if (auto installed = updater->install(*accepted); !installed) return failure(installed.error());
  return nullptr;
}

}  // namespace kestrune::host
