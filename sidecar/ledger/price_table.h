// Dollars per million tokens for each agent or model id, kept as a JSON file in the data folder so
// the user can correct it; the shipped defaults stand in for a missing or unreadable file.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/store/agent_run_repository.h"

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
// The model services bill input read from their cache at about a tenth of the input price, and
// input written to it at a quarter above that price.
inline constexpr double cache_read_price_share = 0.1;
inline constexpr double cache_write_price_share = 1.25;

// The estimate of what `usage` costs (its own reported cost aside); null when the table has no
// price for `model`.
std::optional<double> priced_cost(const PriceTable& prices, std::string_view model, const RunUsage& usage);
// What reading `cache_read` tokens from the cache saved against paying the full input price for
// them; null when the table has no price for `model`.
std::optional<double> cache_savings(const PriceTable& prices, std::string_view model,
                                    std::int64_t cache_read);

}  // namespace kestrune::sidecar
