// The processes a run's supervisor has seen below it, kept in a file beside the run: each one's
// number and start key (platform::process_start_key). Whatever ends the run's processes once the
// supervisor is gone (a server starting after a crash, or the server when the supervisor was
// killed) ends these, however they detached or changed their environment, and nothing else that
// merely works in the run's folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

struct RecordedProcess {
  pid_t pid = 0;
  std::string start_key;
  bool operator==(const RecordedProcess&) const = default;
};

std::filesystem::path process_record_file(const std::filesystem::path& data_folder, std::string_view run_id);

// What the file lists; nothing when there is no such file. Lines that name no process are
// skipped: the run's own processes could have written to it.
std::vector<RecordedProcess> read_process_record(const std::filesystem::path& file);

// Replaces the file at once, so a reader finds the whole of the old list or of the new one.
// False when it could not be written.
bool write_process_record(const std::filesystem::path& file, const std::vector<RecordedProcess>& processes);

}  // namespace kestrune::sidecar
