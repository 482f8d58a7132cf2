// Reads a command's named arguments from the page's JSON object, with the failure texts pages see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/types.h"

namespace kestrune::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class CommandArguments {
 public:
  explicit CommandArguments(const shell::Invocation& call) : call_(call) {}

  Result<std::string> text(const std::string& key) const;
  // Missing and null both mean "not given".
  Result<std::optional<std::string>> optional_text(const std::string& key) const;
  Result<bool> boolean(const std::string& key) const;
  Result<std::uint32_t> unsigned32(const std::string& key) const;
  // A JSON object whose members are all texts (their order is not kept).
  Result<HeaderList> headers(const std::string& key) const;
  Result<std::vector<std::string>> text_list(const std::string& key) const;

 private:
  Result<const nlohmann::json*> member(const std::string& key) const;
  std::string invalid(const std::string& key, const std::string& reason) const;

  const shell::Invocation& call_;
};

}  // namespace kestrune::host
