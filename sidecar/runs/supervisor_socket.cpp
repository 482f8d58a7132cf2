/*
 * Sends one-letter requests to a run's supervisor, reads its answer line by line and words the
 * processes left over as a sentence. The supervisor's own list and named_processes give the same
 * form of name, so survivors_sentence can word either.
 */
#include "sidecar/runs/supervisor_socket.h"

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

#include "platform/process_table.h"

namespace kestrune::sidecar {

namespace {

// "survivors <pid>[:<name>] ...", as the supervisor writes it.
std::vector<std::string> survivors_named(std::string_view list) {
  std::vector<std::string> named;
  while (!list.empty()) {
    // "12:sh 40" becomes "12 (sh)" and "40". The last entry has no space after it, so the min
    // keeps remove_prefix within the text.
    std::string_view one = list.substr(0, list.find(' '));
    list.remove_prefix(std::min(list.size(), one.size() + 1));
    if (one.empty()) continue;
    const std::size_t colon = one.find(':');
    named.emplace_back(one.substr(0, colon));
    if (colon != std::string_view::npos) named.back() += " (" + std::string(one.substr(colon + 1)) + ")";
  }
  return named;
}

}  // namespace

SupervisorAnswer read_supervisor_answer(int socket) {
  std::string answer;
  char buffer[4096];
  // Never blocks: the loop ends at the end of the stream, on an error, or when nothing is waiting.
  // Read before the supervisor has exited, the answer may be incomplete.
  for (ssize_t count; (count = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(count));
  SupervisorAnswer read;
  std::string_view rest = answer;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // 12 is the length of "not-started ", as 10 below is that of "survivors "; change prefix and
    // number together.
    if (line.starts_with("not-started ")) read.not_started = std::string(line.substr(12));
    if (line == "ended") read.ended = true;
    if (line.starts_with("survivors ")) read.survivors = survivors_sentence(survivors_named(line.substr(10)));
  }
  return read;
}

// The request is queued before SIGCONT, so a stopped supervisor finds it on waking. MSG_NOSIGNAL
// turns a closed socket into an error instead of a SIGPIPE that could end the server.
void tell_supervisor(int socket, pid_t supervisor, char request) {
  (void)!::send(socket, &request, 1, MSG_NOSIGNAL);
  ::kill(-supervisor, SIGCONT);
}

std::optional<std::string> survivors_sentence(const std::vector<std::string>& named) {
  std::string list;
  for (const std::string& one : named) list += (list.empty() ? "" : ", ") + one;
  if (named.size() == 1) return "Process " + list + " of the run did not end after SIGKILL.";
  if (named.size() > 1)
    return std::to_string(named.size()) + " processes of the run did not end after SIGKILL: " + list + ".";
  return std::nullopt;
}

std::vector<std::string> named_processes(const std::vector<pid_t>& pids) {
  std::vector<std::string> named;
  for (pid_t pid : pids) {
    std::string name = platform::process_name(pid);
    // Control characters could break up the message the name ends up in. Bytes from 0x80 up stay,
    // so UTF-8 names remain readable.
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    named.push_back(std::to_string(pid) + (name.empty() ? "" : " (" + name + ")"));
  }
  return named;
}

}  // namespace kestrune::sidecar
