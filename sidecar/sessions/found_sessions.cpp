#include "sidecar/sessions/found_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/sessions/session_ids.h"
#include "sidecar/sessions/session_lines.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view session_extension = ".jsonl";
// A session's messages are read up to this size; what lies beyond is left out.
constexpr std::size_t most_bytes_read = 8 * 1024 * 1024;
// The list reads a file's first and last bytes only: enough for the lines that name the session
// and for the running totals the CLIs write at the end, however long the history.
constexpr std::size_t listed_head_bytes = 128 * 1024;
constexpr std::size_t listed_tail_bytes = 32 * 1024;
// Between the parts read, a cut file's lines are counted up to this many bytes and estimated from
// evenly spread windows beyond, the rest taken to be alike: one long line (a pasted image, a big
// tool result) must not count as thousands of messages, and the list of up to 200 files reads only a
// few MiB of each.
constexpr std::uint64_t most_bytes_counted = 4 * 1024 * 1024;
constexpr std::uint64_t counted_windows = 32;
constexpr std::uint64_t counted_window_bytes = 64 * 1024;
// Entries of one folder looked at, so a huge folder cannot hold a request up for long.
constexpr std::size_t most_entries_per_folder = 5000;
constexpr std::size_t longest_project_root = 4096;
// "rollout-YYYY-MM-DDThh-mm-ss-" before a codex session's id.
constexpr std::size_t codex_name_prefix = 28;
// gemini names a chat's file by the first characters of its session id.
constexpr std::size_t gemini_short_id = 8;

struct FileText {
  std::string text;   // whole lines: the file's first part, then its last part when it was cut
  bool whole = true;  // the text is the whole file
  std::uint64_t size = 0;
  double lines = 0;  // of the whole file when it was cut, counted or (past most_bytes_counted) estimated
  std::chrono::system_clock::time_point modified;
};

// Whole lines of the file's first `head` bytes and, when the file is longer than `head + tail`, of
// its last `tail` bytes; none unless it is a regular file reached without following a link.
std::optional<FileText> read_capped(const fs::path& path, std::size_t head, std::size_t tail) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return std::nullopt;
  }
  FileText file;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(
                      std::chrono::nanoseconds(status.st_mtim.tv_nsec));
  auto read_at = [&](std::uint64_t offset, std::size_t length) {
    std::string part(length, '\0');
    std::size_t filled = 0;
    while (filled < length) {
      ssize_t got =
          ::pread(descriptor, part.data() + filled, length - filled, static_cast<off_t>(offset + filled));
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    part.resize(filled);
    return part;
  };
  // The lines in [from, to): counted whole up to most_bytes_counted, else estimated from evenly
  // spread windows.
  auto count_lines = [&](std::uint64_t from, std::uint64_t to) {
    const std::uint64_t span = to - from;
    const bool all = span <= most_bytes_counted;
    const std::uint64_t windows = all ? 1 : counted_windows;
    const std::uint64_t window = all ? span : counted_window_bytes;
    std::uint64_t counted = 0;
    std::uint64_t looked_at = 0;
    std::string chunk(counted_window_bytes, '\0');
    for (std::uint64_t index = 0; index < windows; ++index) {
      const std::uint64_t start = from + (windows == 1 ? 0 : index * (span - window) / (windows - 1));
      for (std::uint64_t offset = start; offset < start + window;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), start + window - offset));
        ssize_t got = ::pread(descriptor, chunk.data(), wanted, static_cast<off_t>(offset));
        if (got <= 0) break;
        counted += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
        offset += static_cast<std::uint64_t>(got);
        looked_at += static_cast<std::uint64_t>(got);
      }
    }
    if (looked_at == 0) return 0.0;
    return static_cast<double>(counted) * static_cast<double>(span) / static_cast<double>(looked_at);
  };
  file.whole = file.size <= head + tail;
  if (file.whole) {
    file.text = read_at(0, static_cast<std::size_t>(file.size));
  } else {
    file.text = read_at(0, head);
    file.text.resize(file.text.rfind('\n') + 1);  // a line cut short is no line
    // The lines of the parts read are counted as they are, those between them counted or estimated.
    file.lines = static_cast<double>(std::ranges::count(file.text, '\n'));
    if (tail > 0) {
      std::string last = read_at(file.size - tail, tail);
      file.lines += static_cast<double>(std::ranges::count(last, '\n'));
      std::size_t first_line = last.find('\n');
      if (first_line != std::string::npos) file.text += last.substr(first_line + 1);
    }
    file.lines += count_lines(head, file.size - tail);
  }
  ::close(descriptor);
  return file;
}

// Calls `visit` for the entries of `folder` that are what `type` asks for, links never among them.
void for_each_entry(const fs::path& folder, fs::file_type type,
                    const std::function<void(const fs::directory_entry&)>& visit) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  std::size_t looked_at = 0;
  for (; !error && entries != fs::directory_iterator() && looked_at < most_entries_per_folder;
       entries.increment(error), ++looked_at) {
    std::error_code unknown;
    if (entries->symlink_status(unknown).type() == type) visit(*entries);
  }
}

struct SessionFile {
  const SessionStore* store;
  fs::path path;
  std::string id;  // as the file's name gives it (gemini's: the first characters only)
  fs::file_time_type modified;
};

// Whether a file's name gives an id of its store's form; gemini's gives a UUID's first digits.
bool is_file_id(SessionFormat format, std::string_view id) {
  if (format != SessionFormat::gemini) return is_session_id(format, id);
  return id.size() == gemini_short_id &&
         std::ranges::all_of(id, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

void add_file(const SessionStore& store, const fs::directory_entry& entry, std::string id,
              std::vector<SessionFile>& files) {
  if (!is_file_id(store.format, id)) return;
  std::error_code unknown;
  files.push_back({&store, entry.path(), std::move(id), entry.last_write_time(unknown)});
}

bool named(const fs::path& path, std::string_view prefix) {
  std::string name = path.filename().string();
  return name.starts_with(prefix) && path.extension() == session_extension;
}

// The session files of `store`, found from the folders' listings alone.
std::vector<SessionFile> session_files(const SessionStore& store) {
  std::vector<SessionFile> files;
  auto add_jsonl = [&](const fs::directory_entry& entry) {
    if (entry.path().extension() == session_extension)
      add_file(store, entry, entry.path().stem().string(), files);
  };
  switch (store.format) {
    case SessionFormat::kestrune:
      for_each_entry(store.folder, fs::file_type::regular, add_jsonl);
      break;
    case SessionFormat::claude:
      for_each_entry(store.folder, fs::file_type::directory, [&](const fs::directory_entry& project) {
        for_each_entry(project.path(), fs::file_type::regular, add_jsonl);
      });
      break;
    case SessionFormat::codex:
      for_each_entry(store.folder, fs::file_type::directory, [&](const fs::directory_entry& year) {
        for_each_entry(year.path(), fs::file_type::directory, [&](const fs::directory_entry& month) {
          for_each_entry(month.path(), fs::file_type::directory, [&](const fs::directory_entry& day) {
            for_each_entry(day.path(), fs::file_type::regular, [&](const fs::directory_entry& entry) {
              std::string stem = entry.path().stem().string();
              if (named(entry.path(), "rollout-") && stem.size() > codex_name_prefix)
                add_file(store, entry, stem.substr(codex_name_prefix), files);
            });
          });
        });
      });
      break;
    case SessionFormat::gemini:
      for_each_entry(store.folder, fs::file_type::directory, [&](const fs::directory_entry& project) {
        std::error_code error;
        if (fs::symlink_status(project.path() / "chats", error).type() != fs::file_type::directory) return;
        for_each_entry(project.path() / "chats", fs::file_type::regular,
                       [&](const fs::directory_entry& entry) {
                         std::string stem = entry.path().stem().string();
                         if (named(entry.path(), "session-"))
                           add_file(store, entry, stem.substr(stem.rfind('-') + 1), files);
                       });
      });
      break;
  }
  return files;
}

// The folder a gemini chat belongs to, which gemini writes beside its chats folder.
std::optional<std::string> gemini_project_dir(const fs::path& chat) {
  auto file = read_capped(chat.parent_path().parent_path() / ".project_root", longest_project_root, 0);
  if (!file || !file->whole) return std::nullopt;
  std::string folder = file->text;
  while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
  return folder;
}

std::optional<FoundSession> read_session(const SessionFile& file, bool keep_messages) {
  auto text = keep_messages ? read_capped(file.path, most_bytes_read, 0)
                            : read_capped(file.path, listed_head_bytes, listed_tail_bytes);
  if (!text) return std::nullopt;
  SessionLines lines(file.store->format);
  if (file.store->format == SessionFormat::gemini) {
    auto folder = gemini_project_dir(file.path);
    if (!folder) return std::nullopt;
    lines.set_project_dir(*folder);
  }
  std::string_view all = text->text;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    if (auto line = output_json::object_of_line(all.substr(start, end - start))) lines.read(*line);
    start = end + 1;
  }
  // What lies between the first and last lines is taken to be like them: as many messages per
  // line, as many characters per byte.
  SessionScale scale;
  const auto lines_read = static_cast<double>(std::ranges::count(text->text, '\n'));
  if (!text->whole && lines_read > 0) {
    scale.lines = std::max(1.0, text->lines / lines_read);
    scale.bytes = static_cast<double>(text->size) / static_cast<double>(text->text.size());
  }
  auto session = lines.session(scale);
  if (!session) return std::nullopt;
  session->adapter = file.store->adapter;
  if (session->id.empty() || file.store->format == SessionFormat::kestrune) session->id = file.id;
  if (!is_session_id(file.store->format, session->id)) return std::nullopt;
  session->last_modified_at = iso8601(text->modified);
  if (session->started_at.empty()) session->started_at = session->last_modified_at;
  session->source_path = file.path.string();
  if (!keep_messages) session->messages.clear();
  return session;
}

}  // namespace

bool is_session_id(SessionFormat format, std::string_view id) {
  return format == SessionFormat::kestrune ? is_plain_id(id) : is_cli_session_id(id);
}

std::string session_folder_variable(std::string_view adapter) {
  std::string name = "KESTRUNE_";
  for (char c : adapter) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name + "_SESSIONS";
}

std::vector<SessionStore> session_stores_from_environment() {
  std::vector<SessionStore> stores;
  for (const AgentAdapter* agent : agents_with_sessions()) {
    std::string adapter = agent->id();
    const char* value = std::getenv(session_folder_variable(adapter).c_str());
    if (value != nullptr && *value != '\0') {
      stores.push_back({adapter, fs::path(value), SessionFormat::kestrune});
    } else if (auto folder = agent->session_folder()) {
      stores.push_back({adapter, *folder, *agent->session_format()});
    }
  }
  return stores;
}

std::vector<FoundSession> discover_sessions(const std::vector<SessionStore>& stores, std::size_t limit) {
  std::vector<SessionFile> files;
  for (const SessionStore& store : stores) std::ranges::move(session_files(store), std::back_inserter(files));
  std::ranges::sort(files,
                    [](const SessionFile& a, const SessionFile& b) { return a.modified > b.modified; });
  std::vector<FoundSession> sessions;
  for (const SessionFile& file : files) {
    if (sessions.size() >= limit) break;
    if (auto session = read_session(file, false)) sessions.push_back(std::move(*session));
  }
  return sessions;
}

std::optional<FoundSession> read_found_session(const std::vector<SessionStore>& stores,
                                               std::string_view adapter, std::string_view id) {
  for (const SessionStore& store : stores) {
    if (store.adapter != adapter || !is_session_id(store.format, id)) continue;
    std::string_view named_id =
        store.format == SessionFormat::gemini ? id.substr(0, std::min(id.size(), gemini_short_id)) : id;
    for (const SessionFile& file : session_files(store)) {
      if (file.id != named_id) continue;
      if (auto session = read_session(file, true); session && session->id == id) return session;
    }
  }
  return std::nullopt;
}

}  // namespace kestrune::sidecar
