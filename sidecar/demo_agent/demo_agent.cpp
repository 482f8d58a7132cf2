// kestrune-demo-agent: a small deterministic stand-in for the agent CLIs, so the whole pipeline
// runs offline and in tests. It reads its prompt the way the CLIs do, on standard input, writes a
// Markdown design document for the writing roles, makes one predictable uncommitted edit for the
// roles that implement (naming the reviewer's comment when there is one), answers missions with a
// Markdown result, answers a chat with the user's last line, lists a paper's key contributions as
// JSON, and fails when the prompt asks it to ("demo:fail", or "demo:fail:<role>"). Missions and
// edits explain themselves under the learning headings when the prompt asks for them. Each edit is
// reported by one line of its own, "Wrote <path>." (in a mission as a numbered step), which the
// runner records as the agent's tool call. For long runs it first prints as many progress lines as
// KESTRUNE_DEMO_AGENT_LINES asks (none by default).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view pace_variable = "KESTRUNE_DEMO_AGENT_PACE_MS";
constexpr std::string_view lines_variable = "KESTRUNE_DEMO_AGENT_LINES";
constexpr std::string_view change_file = "kestrune-demo-change.md";

struct Request {
  std::string role = "implement";
  std::string model;
  std::string prompt;
};

bool read_request(int argc, char** argv, Request& request) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (i + 1 >= argc) return false;
    if (argument == "--role") {
      request.role = argv[++i];
    } else if (argument == "--model") {
      request.model = argv[++i];
    } else {
      return false;
    }
  }
  request.prompt.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  return !std::cin.bad();
}

std::chrono::milliseconds pace() {
  const char* value = std::getenv(std::string(pace_variable).c_str());
  if (value == nullptr || *value == '\0') return std::chrono::milliseconds(150);
  char* end = nullptr;
  long milliseconds = std::strtol(value, &end, 10);
  if (*end != '\0' || milliseconds < 0) return std::chrono::milliseconds(150);
  return std::chrono::milliseconds(std::min(milliseconds, 10'000L));
}

long progress_lines() {
  const char* value = std::getenv(std::string(lines_variable).c_str());
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  long lines = std::strtol(value, &end, 10);
  if (*end != '\0' || lines < 0) return 0;
  return std::min(lines, 1'000'000L);
}

void say(std::ostream& stream, std::string_view line) {
  stream << line << '\n' << std::flush;
  std::this_thread::sleep_for(pace());
}

// "demo:fail" fails every role; "demo:fail:<role>" only that one.
bool asked_to_fail(std::string_view prompt, std::string_view role) {
  constexpr std::string_view marker = "demo:fail";
  for (std::size_t at = prompt.find(marker); at != std::string_view::npos; at = prompt.find(marker, at + 1)) {
    std::string_view rest = prompt.substr(at + marker.size());
    if (!rest.starts_with(':')) return true;
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
    if (rest.substr(0, end) == role) return true;
  }
  return false;
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  return std::string(line.empty() ? std::string_view("the request") : line);
}

// The request of a mission prompt: the line after "Request:", else the first line.
std::string request_line(std::string_view prompt) {
  constexpr std::string_view marker = "Request:\n";
  std::size_t at = prompt.find(marker);
  return first_line(at == std::string_view::npos ? prompt : prompt.substr(at + marker.size()));
}

// A prompt that asks for the commentary headings, in any letter case.
bool asks_for_learnings(std::string_view prompt) {
  std::string lower(prompt);
  std::ranges::transform(lower, lower.begin(), [](unsigned char letter) { return std::tolower(letter); });
  return lower.find("what you are building") != std::string::npos;
}

std::string spec_title(std::string_view role) {
  if (role == "test_spec") return "Test specification";
  if (role == "security_spec") return "Security specification";
  return "Specification";
}

int write_spec(const Request& request) {
  // It thinks before it writes, as a real agent does: with a pace, a new design document stays empty a
  // moment.
  std::this_thread::sleep_for(pace());
  const std::string subject = first_line(request.prompt);
  const std::vector<std::string> lines = {
      "# " + spec_title(request.role) + ": " + subject,
      "",
      "## Goal",
      "",
      subject,
      "",
      "## Requirements",
      "",
      "- The change is small and self-contained.",
      "- It is described in " + std::string(change_file) + " at the project's root.",
      "- Existing behaviour stays as it is.",
      "",
      "## Acceptance",
      "",
      "- " + std::string(change_file) + " exists and names the request.",
  };
  for (const std::string& line : lines) say(std::cout, line);
  return 0;
}

std::string json_text(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The key contributions of a paper as a JSON list: one per sentence of the text after the
// prompt's "---" line, at most three.
int analyse_paper(const Request& request) {
  constexpr std::string_view marker = "\n---\n";
  std::size_t at = request.prompt.find(marker);
  std::string_view text = at == std::string::npos
                              ? std::string_view(request.prompt)
                              : std::string_view(request.prompt).substr(at + marker.size());
  std::vector<std::string> sentences;
  std::string sentence;
  for (char c : text) {
    if (c == '.' || c == '\n') {
      std::size_t start = sentence.find_first_not_of(" \t\r");
      if (start != std::string::npos) sentences.push_back(sentence.substr(start));
      sentence.clear();
      if (sentences.size() == 3) break;
    } else {
      sentence += c;
    }
  }
  if (sentences.size() < 3 && sentence.find_first_not_of(" \t\r") != std::string::npos)
    sentences.push_back(sentence.substr(sentence.find_first_not_of(" \t\r")));
  say(std::cout, "Reading the paper.");
  std::string list = "[";
  for (std::size_t index = 0; index < sentences.size(); ++index) {
    const std::string& found = sentences[index];
    if (index > 0) list += ", ";
    list += "{\"id\": \"c" + std::to_string(index + 1) + "\", \"title\": " + json_text(found.substr(0, 80)) +
            ", \"description\": " + json_text(found) + ", \"complexity\": \"medium\"}";
  }
  say(std::cout, list + "]");
  return 0;
}

// The comment a reviewer gave the last attempt, when the prompt carries one.
std::string reviewer_comment(std::string_view prompt) {
  constexpr std::string_view marker = "rejected the last attempt with this comment:\n";
  std::size_t at = prompt.find(marker);
  return at == std::string_view::npos ? std::string() : first_line(prompt.substr(at + marker.size()));
}

// The first entry of the share a swarm gave this agent ("src/" or "notes.txt"), when it has one
// that stays inside the folder.
std::string share_of(std::string_view prompt) {
  constexpr std::string_view marker = "Your share of the project:\n";
  std::size_t at = prompt.find(marker);
  if (at == std::string_view::npos) return {};
  std::string unit = first_line(prompt.substr(at + marker.size()));
  if (unit.empty() || unit.front() == '/' || unit.find("..") != std::string::npos) return {};
  return unit;
}

int implement(const Request& request) {
  const bool explains = asks_for_learnings(request.prompt);
  if (explains) {
    say(std::cout, "**What You Are Building**");
    say(std::cout, "A small change for: " + first_line(request.prompt));
    say(std::cout, "**Approach**");
    say(std::cout, "Read the request, plan one change, then write it.");
  }
  say(std::cout, "Reading the request and the approved specs.");
  const std::string comment = reviewer_comment(request.prompt);
  if (!comment.empty()) say(std::cout, "Taking the reviewer's comment into account: " + comment);
  say(std::cout, "Planning one small change.");
  // In a swarm each agent changes only its share: a folder gets the change file, a file a line.
  std::string share = share_of(request.prompt);
  bool into_file = !share.empty() && share.back() != '/';
  std::string target = into_file ? share : share + std::string(change_file);
  std::ofstream file{target, into_file ? std::ios::app : std::ios::trunc};
  if (into_file)
    file << "\nChanged by the demo agent for: " << first_line(request.prompt) << "\n";
  else
    file << "# Demo change\n\nWritten by the demo agent (" << request.role << ") for:\n\n"
         << first_line(request.prompt) << "\n";
  // An attempt after a review differs from the one before, as a real agent's would.
  if (!comment.empty()) file << "\nAfter the review: " << comment << "\n";
  file.close();
  if (!file) {
    std::cerr << "Cannot write " << target << '\n';
    return 1;
  }
  say(std::cout, "Wrote " + target + ".");
  if (explains) {
    say(std::cout, "**What Changed**");
    say(std::cout, "- Wrote " + target + ".");
  }
  say(std::cout, "Done.");
  return 0;
}

// A mission's answer: a Markdown result with numbered steps and a "Key findings" list, the
// learning headings when the prompt asks for them, and a small change when it may write.
int run_mission(const Request& request) {
  const std::string subject = request_line(request.prompt);
  say(std::cout, "Thinking: what the request asks for.");
  say(std::cout, "Step 1: Reading the request.");
  if (request.prompt.find("You may change files") != std::string::npos) {
    std::ofstream file{std::string(change_file), std::ios::trunc};
    file << "# Demo change\n\nWritten by the demo agent for the mission:\n\n" << subject << "\n";
    file.close();
    if (!file) {
      std::cerr << "Cannot write " << change_file << '\n';
      return 1;
    }
    say(std::cout, "Step 2: Wrote " + std::string(change_file) + ".");
  } else {
    say(std::cout, "Step 2: Looked through the folder without changing it.");
  }
  std::vector<std::string> lines = {
      "## Result: " + subject,
      "",
      "The demo agent looked at the request and answers it in three steps.",
      "",
      "1. Read the request.",
      "2. Looked at the folder it runs in.",
      "3. Wrote this answer.",
      "",
      "## Key findings",
      "",
      "- The request was: " + subject,
      "- The demo agent ran in place of an installed agent.",
  };
  if (asks_for_learnings(request.prompt)) {
    lines.insert(lines.begin(), {"**What You Are Building**", "An answer to: " + subject, "", "**Approach**",
                                 "Read the request, look at the folder, then answer.", ""});
    lines.insert(lines.end(), {"", "**What Changed**",
                               request.prompt.find("You may change files") != std::string::npos
                                   ? "- Wrote " + std::string(change_file) + "."
                                   : "Nothing: the run was read-only."});
  }
  for (const std::string& line : lines) say(std::cout, line);
  return 0;
}

int check(const Request& request) {
  say(std::cout, "Checking the approved work for: " + first_line(request.prompt));
  say(std::cout, "All checks passed.");
  return 0;
}

// A chat reply: the user's last line of the conversation answered; nothing in the folder changes.
int reply_in_chat(const Request& request) {
  constexpr std::string_view marker = "\nUser: ";
  std::size_t at = request.prompt.rfind(marker);
  std::string said = at == std::string::npos
                         ? first_line(request.prompt)
                         : first_line(std::string_view(request.prompt).substr(at + marker.size()));
  say(std::cout, "You said: " + said);
  say(std::cout, "The demo agent has nothing to add.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (!read_request(argc, argv, request)) {
    std::cerr << "usage: kestrune-demo-agent [--role <role>] [--model <id>] < prompt\n";
    return 2;
  }
  std::cerr << "Demo agent, role " << request.role
            << (request.model.empty() ? "" : ", model " + request.model) << '\n';
  if (asked_to_fail(request.prompt, request.role)) {
    say(std::cout, "Starting, then failing as the request asks.");
    std::cerr << "The request asked the demo agent to fail.\n";
    return 1;
  }
  for (long line = 1, lines = progress_lines(); line <= lines; ++line)
    say(std::cout, "Working (" + std::to_string(line) + " of " + std::to_string(lines) + ").");
  const std::string_view role = request.role;
  if (role == "spec" || role == "test_spec" || role == "security_spec") return write_spec(request);
  if (role == "verify" || role == "review" || role == "post_build_audit") return check(request);
  if (role == "mission") return run_mission(request);
  if (role == "paper_analysis") return analyse_paper(request);
  if (role == "chat") return reply_in_chat(request);
  return implement(request);
}
