#include "sidecar/sessions/found_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "sidecar/routes/request_body.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view adapters_with_sessions[] = {"claude", "gemini", "codex"};
constexpr std::string_view session_extension = ".jsonl";
// A session file is read up to this size; what lies beyond is left out.
constexpr std::size_t most_bytes_read = 8 * 1024 * 1024;
// Entries of one folder looked at, so a huge folder cannot hold a request up for long.
constexpr std::size_t most_entries_per_folder = 5000;
constexpr std::size_t longest_field = 4096;

struct FileText {
  std::string text;
  std::chrono::system_clock::time_point modified;
};

// The file's first bytes, when it is a regular file reached without following a link.
std::optional<FileText> read_capped(const fs::path& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return std::nullopt;
  }
  FileText file;
  file.modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds(status.st_mtim.tv_nsec));
  file.text.resize(std::min<std::size_t>(most_bytes_read, static_cast<std::size_t>(status.st_size)));
  std::size_t filled = 0;
  while (filled < file.text.size()) {
    ssize_t got = ::read(descriptor, file.text.data() + filled, file.text.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  file.text.resize(filled);
  return file;
}

std::optional<std::string> short_text(const nlohmann::json& line, std::string_view key) {
  auto found = line.find(key);
  if (found == line.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  if (text.empty() || text.size() > longest_field) return std::nullopt;
  return text;
}

// The session in `text`, or none when it names no project folder.
std::optional<FoundSession> parse_session(std::string_view text, bool keep_messages) {
  FoundSession session;
  bool described = false;
  std::int64_t characters = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    auto parsed = json_object_text(raw);
    if (!parsed) continue;
    const nlohmann::json& line = *parsed;
    std::optional<std::string> type = short_text(line, "type");
    if (type == "session" && !described) {
      std::optional<std::string> folder = short_text(line, "projectDir");
      if (!folder || folder->front() != '/' || folder->find('\0') != std::string::npos) continue;
      session.project_dir = *folder;
      session.git_branch = short_text(line, "gitBranch");
      session.summary = short_text(line, "summary");
      described = true;
    } else if (type == "message") {
      std::optional<std::string> role = short_text(line, "role");
      auto content = line.find("content");
      if (!role || content == line.end() || !content->is_string()) continue;
      ++session.message_count;
      characters += static_cast<std::int64_t>(content->get_ref<const std::string&>().size());
      std::optional<std::string> timestamp = short_text(line, "timestamp");
      if (session.started_at.empty() && timestamp) session.started_at = *timestamp;
      if (keep_messages)
        session.messages.push_back(
            {*role, content->get<std::string>(), timestamp, short_text(line, "toolName")});
    }
  }
  if (!described) return std::nullopt;
  session.token_estimate = (characters + 3) / 4;
  return session;
}

std::optional<FoundSession> read_session_file(const SessionFolder& folder, const fs::path& path,
                                              bool keep_messages) {
  auto file = read_capped(path);
  if (!file) return std::nullopt;
  auto session = parse_session(file->text, keep_messages);
  if (!session) return std::nullopt;
  session->adapter = folder.adapter;
  session->id = path.stem().string();
  session->last_modified_at = iso8601(file->modified);
  if (session->started_at.empty()) session->started_at = session->last_modified_at;
  session->source_path = path.string();
  return session;
}

bool is_session_file(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.symlink_status(error).type() != fs::file_type::regular) return false;
  const fs::path& path = entry.path();
  return path.extension() == session_extension && is_plain_id(path.stem().string());
}

}  // namespace

std::string session_folder_variable(std::string_view adapter) {
  std::string name = "KESTRUNE_";
  for (char c : adapter) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name + "_SESSIONS";
}

std::vector<SessionFolder> session_folders_from_environment() {
  std::vector<SessionFolder> folders;
  for (std::string_view adapter : adapters_with_sessions) {
    const char* value = std::getenv(session_folder_variable(adapter).c_str());
    if (value != nullptr && *value != '\0') folders.push_back({std::string(adapter), fs::path(value)});
  }
  return folders;
}

std::vector<FoundSession> discover_sessions(const std::vector<SessionFolder>& folders, std::size_t limit) {
  struct Candidate {
    const SessionFolder* folder;
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Candidate> candidates;
  for (const SessionFolder& folder : folders) {
    std::error_code error;
    fs::directory_iterator entries(folder.folder, error);
    std::size_t looked_at = 0;
    for (; !error && entries != fs::directory_iterator() && looked_at < most_entries_per_folder;
         entries.increment(error), ++looked_at) {
      if (!is_session_file(*entries)) continue;
      std::error_code unknown;
      candidates.push_back({&folder, entries->path(), entries->last_write_time(unknown)});
    }
  }
  std::ranges::sort(candidates,
                    [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  std::vector<FoundSession> sessions;
  for (const Candidate& candidate : candidates) {
    if (sessions.size() >= limit) break;
    if (auto session = read_session_file(*candidate.folder, candidate.path, false))
      sessions.push_back(std::move(*session));
  }
  return sessions;
}

std::optional<FoundSession> read_found_session(const std::vector<SessionFolder>& folders,
                                               std::string_view adapter, std::string_view id) {
  if (!is_plain_id(id)) return std::nullopt;
  auto folder = std::ranges::find(folders, adapter, &SessionFolder::adapter);
  if (folder == folders.end()) return std::nullopt;
  return read_session_file(*folder, folder->folder / (std::string(id) + std::string(session_extension)),
                           true);
}

}  // namespace kestrune::sidecar
