// The security scans of a project's tasks: every verification report kept as a scan of its own,
// the findings read from them (secrets only in their redacted form), the gate they add up to,
// and the user's acknowledgements of single findings.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

inline constexpr std::size_t longest_acknowledgement_reason = 500;

// Keeps the report with the task and as a new scan, inside the caller's transaction; with
// `while_running` only while the task is still running. A rule that blocks the task's merge is
// written into the report. Answers the report as kept, none when the task did not take it.
Result<std::optional<std::string>> keep_verify_report(Connection& connection, std::string_view task_id,
                                                      std::string report, bool while_running);

struct SecurityFindingRecord {
  std::string verify_result_id;
  std::string hash;
  std::string severity;
  std::string description;
  std::string task_id;
  std::string task_title;
  bool auto_block = false;
  std::optional<std::string> acknowledgment_id;
  std::optional<std::string> acknowledgment_reason;
  std::string remediation;
  std::string match;  // redacted
};

// The findings of every scan of the project's tasks, newest scan first.
Result<std::vector<SecurityFindingRecord>> project_findings(Connection& connection,
                                                            std::string_view project_id);
// {findings: [...]}, {gate, critical, high, medium, low, tasks} and {history: [...]}.
nlohmann::json findings_answer(const std::vector<SecurityFindingRecord>& findings);
Result<nlohmann::json> security_summary(Connection& connection, std::string_view project_id,
                                        const std::vector<SecurityFindingRecord>& findings);
Result<nlohmann::json> scan_history(Connection& connection, std::string_view project_id);

enum class AcknowledgeOutcome { acknowledged, unknown_finding, already_acknowledged };
struct Acknowledgement {
  AcknowledgeOutcome outcome;
  std::string id;
};
Result<Acknowledgement> acknowledge_finding(Connection& connection, std::string_view verify_result_id,
                                            std::string_view finding_hash, std::string_view reason);
// False when there is no such acknowledgement.
Result<bool> revoke_acknowledgement(Connection& connection, std::string_view id);

}  // namespace kestrune::sidecar
