/*
 * Keeps running totals of lines and bytes, checks each line against them before storing it, and
 * shuts for good at the first that does not fit.
 */
#include "sidecar/runs/capped_transcript.h"

#include "sidecar/runs/number_text.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

Result<void> CappedTranscript::keep(Connection& connection, std::string_view role, std::string_view text,
                                    const std::string& ts) {
  if (capped_) return {};
  // Reaching a cap exactly is allowed: with most_lines_ at 5000, the 5000th line is stored and the
  // 5001st becomes the note.
  if (stored_lines_ + 1 > most_lines_ || stored_bytes_ + text.size() > most_bytes_) {
    capped_ = true;
    std::string note = "The transcript stops here: it holds at most " + with_thousands(most_lines_) +
                       " lines or " + std::to_string(most_bytes_ / (1024 * 1024)) +
                       " MiB, and later output was not kept.";
    return append_transcript_message(connection, run_id_, "system", note, ts);
  }
  ++stored_lines_;
  stored_bytes_ += text.size();
  return append_transcript_message(connection, run_id_, role, text, ts);
}

}  // namespace kestrune::sidecar
