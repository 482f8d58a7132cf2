// Dollars per million tokens for each agent or model id, kept as a JSON file in the data folder so
// the user can correct it; the shipped defaults stand in for a missing or unreadable file.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

struct ModelPrice {
  double input_per_million = 0;
  double output_per_million = 0;
};

using PriceTable = std::map<std::string, ModelPrice, std::less<>>;

inline constexpr std::string_view price_table_file_name = "prices.json";

PriceTable default_price_table();
// The table in `data_folder`, written there with the defaults when it is missing.
PriceTable load_price_table(const std::filesystem::path& data_folder);
// {model: {inputPer1M, outputPer1M}}, as the cost answer shows it.
nlohmann::json price_table_json(const PriceTable& prices);
// Null when the table has no price for `model`.
std::optional<double> priced_cost(const PriceTable& prices, std::string_view model, std::int64_t tokens_in,
                                  std::int64_t tokens_out);

}  // namespace kestrune::sidecar
