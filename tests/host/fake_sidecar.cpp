// A sidecar stand-in for the host's tests. It takes the sidecar's command line and follows the plan in
// KESTRUNE_FAKE_SIDECAR_PLAN: steps separated by ';'
//   out:TEXT / err:TEXT   write TEXT (escapes \n \r \\ \xHH) to standard output / error
//   args                  print "args <argv...> resource=<KESTRUNE_RESOURCE_DIR>" and a line feed
//   listen                accept connections on 127.0.0.1:<port> from now on
//   sleep:MS              pause
//   await:PATH            wait until PATH exists, then remove it (one "go" per sidecar)
//   read-stdin            wait for end of file on standard input, then print "stdin-eof"
//   pidfile:PATH          append this process's id and a line feed to PATH
//   close-output          close standard output and standard error
//   hang                  sleep until killed
//   exit:CODE             exit with CODE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'n')
      out += '\n';
    else if (kind == 'r')
      out += '\r';
    else if (kind == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      out += kind;
  }
  return out;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

void listen_on(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("fake sidecar cannot listen");
    std::exit(70);
  }
  std::thread([listener] {
    while (true) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection >= 0) ::close(connection);
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the test that started it, whatever state the test left it in.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* plan_text = std::getenv("KESTRUNE_FAKE_SIDECAR_PLAN");
  std::string plan = plan_text ? plan_text : "";
  std::size_t start = 0;
  while (start <= plan.size()) {
    const std::size_t end = plan.find(';', start);
    const std::string step = plan.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? plan.size() + 1 : end + 1;
    const std::size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);

    if (name == "out")
      write_all(1, unescape(value));
    else if (name == "err")
      write_all(2, unescape(value));
    else if (name == "args") {
      std::string line = "args";
      for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
      const char* resource = std::getenv("KESTRUNE_RESOURCE_DIR");
      line += std::string(" resource=") + (resource ? resource : "(unset)") + "\n";
      write_all(1, line);
    } else if (name == "listen")
      listen_on(port);
    else if (name == "sleep")
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
    else if (name == "await") {
      std::error_code error;
      while (!std::filesystem::remove(value, error)) {
        if (!std::filesystem::exists(std::filesystem::path(value).parent_path())) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (name == "read-stdin") {
      char buffer[256];
      while (::read(0, buffer, sizeof buffer) > 0) {
      }
      write_all(1, "stdin-eof\n");
    } else if (name == "pidfile") {
      std::ofstream(value, std::ios::app) << ::getpid() << "\n";
    } else if (name == "close-output") {
      ::close(1);
      ::close(2);
    } else if (name == "hang") {
      while (true) ::pause();
    } else if (name == "exit") {
      std::exit(std::stoi(value));
    }
  }
  return 0;
}
