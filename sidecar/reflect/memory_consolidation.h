// Memory consolidation: the learnings of finished agent runs, read from the "What Changed" and
// "Key findings" parts of their output, grouped by pipeline role and weighed by how many runs
// repeat them. Nothing is sent anywhere; it reads only the transcripts it is given.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// One finished run as the consolidation reads it.
struct FinishedRunText {
  std::string id;
  std::string pipeline_role;
  std::optional<std::string> repository;  // the project folder the run worked on, when it had one
  std::string output;                     // the agent's output lines, joined by line breaks
};

// The items listed under the output's "What Changed" and "Key findings" headings (Markdown or
// bold headings, any letter case), list markers taken off, each once.
std::vector<std::string> learning_items(std::string_view output);

// The report's content: {projectName, learningsCount, categories: {role: [{summary, confidence, detail}]}}.
nlohmann::json consolidate_learnings(const std::vector<FinishedRunText>& runs);

}  // namespace kestrune::sidecar
