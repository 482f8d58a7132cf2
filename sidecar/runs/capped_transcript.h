// A run's transcript as its output is stored, up to the run's caps on lines and bytes: the line
// that would pass one is replaced by a note that says so, and later output is not kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

class CappedTranscript {
 public:
  CappedTranscript(std::string run_id, std::size_t most_lines, std::size_t most_bytes)
      : run_id_(std::move(run_id)), most_lines_(most_lines), most_bytes_(most_bytes) {}

  // Stores `text` as a line of `role` while the caps allow it.
  Result<void> keep(Connection& connection, std::string_view role, std::string_view text,
                    const std::string& ts);
  // Lines stored beside this one (the run's opening notes) that count toward the cap too.
  void count_stored(std::size_t lines) { stored_lines_ += lines; }

 private:
  std::string run_id_;
  std::size_t most_lines_;
  std::size_t most_bytes_;
  std::size_t stored_lines_ = 0;
  std::size_t stored_bytes_ = 0;
  bool capped_ = false;
};

}  // namespace kestrune::sidecar
