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
  if (!*update) return nullptr;
  shell::CommandValue info;
  info["version"] = (*update)->version;
  info["body"] = (*update)->notes ? shell::CommandValue(*(*update)->notes) : shell::CommandValue(nullptr);
  return info;
}

Result<shell::CommandValue> install_update(shell::WindowShell& shell, const shell::Invocation& call) {
  auto updater = updater_for_call(shell, call);
  if (!updater) return failure(updater.error());
  auto update = updater->check();
  if (!update) return failure(update.error());
  if (!*update) return nullptr;
  if (auto installed = updater->install(**update); !installed) return failure(installed.error());
  return nullptr;
}

}  // namespace kestrune::host
