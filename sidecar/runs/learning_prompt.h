// While learning mode is on, agents are asked to explain their work under the three bold headings
// the learning panel reads from their output.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::sidecar {

// The prompt with the request added, for roles whose output is not itself a document, a reply or
// a structured answer (those would carry the headings into their content).
std::string with_learning_request(std::string prompt, std::string_view role);

}  // namespace kestrune::sidecar
