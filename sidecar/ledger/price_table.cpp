/*
 * Supplies the price table and turns token counts into money with it. The table comes from a JSON
 * file in the data folder, or from the built-in agents' own prices when there is no usable file.
 * Lookups give null for a model without a price, which callers keep apart from a cost of zero.
 */
#include "sidecar/ledger/price_table.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "common/untrusted_json.h"
#include "sidecar/agents/agent_registry.h"

namespace kestrune::sidecar {

PriceTable default_price_table() {
  PriceTable prices;
  for (const AgentAdapter* agent : built_in_agents()) {
    // An agent without a price gets no entry, so its runs count as unknown in cost, not as free.
    if (auto price = agent->price())
      prices[agent->id()] = {price->input_per_million, price->output_per_million};
  }
  return prices;
}

namespace {

// Gives null only when the text is not a JSON object. Bad entries are skipped one by one, so an
// object without a usable entry yields an empty table, not the defaults.
std::optional<PriceTable> parsed_table(const std::string& text) {
  nlohmann::json table = parse_untrusted_json(text);
  if (!table.is_object()) return std::nullopt;
  PriceTable prices;
  for (const auto& [model, price] : table.items()) {
    if (!price.is_object()) continue;
    auto input = price.find("inputPer1M");
    auto output = price.find("outputPer1M");
    if (input == price.end() || output == price.end() || !input->is_number() || !output->is_number())
      continue;
    if (input->get<double>() < 0 || output->get<double>() < 0) continue;
    prices[model] = {input->get<double>(), output->get<double>()};
  }
  return prices;
}

}  // namespace

nlohmann::json price_table_json(const PriceTable& prices) {
  nlohmann::json table = nlohmann::json::object();
  for (const auto& [model, price] : prices)
    table[model] = {{"inputPer1M", price.input_per_million}, {"outputPer1M", price.output_per_million}};
  return table;
}

// Writes the defaults out when the file is absent, which gives the user something to edit. An
// existing table replaces the defaults as a whole: a model it leaves out has no price.
PriceTable load_price_table(const std::filesystem::path& data_folder) {
  std::filesystem::path file = data_folder / price_table_file_name;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    std::ofstream(file) << price_table_json(default_price_table()).dump(2) << '\n';
    return default_price_table();
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return parsed_table(text.str()).value_or(default_price_table());
}

std::optional<double> priced_cost(const PriceTable& prices, std::string_view model, const RunUsage& usage) {
  // The demo agent asks no model service, so no table of the user's can give its runs a price.
  if (is_demo_agent(model)) return 0.0;
  auto found = prices.find(model);
  if (found == prices.end()) return std::nullopt;
  // Prices are per million tokens: at 3 for input and 15 for output, 2,000,000 in and 100,000 out
  // cost 6 + 1.5 = 7.5. Cache tokens are charged apart, so tokens_in must not include them.
  auto priced = [](std::int64_t tokens, double per_million) {
    return static_cast<double>(tokens) / 1'000'000 * per_million;
  };
  double input = found->second.input_per_million;
  return priced(usage.tokens_in, input) + priced(usage.cache_read, input * cache_read_price_share) +
         priced(usage.cache_write, input * cache_write_price_share) +
         priced(usage.tokens_out, found->second.output_per_million);
}

std::optional<double> cache_savings(const PriceTable& prices, std::string_view model,
                                    std::int64_t cache_read) {
  auto found = prices.find(model);
  if (found == prices.end()) return std::nullopt;
  // The saving is the full input price less the share still paid for a cache read.
  return static_cast<double>(cache_read) / 1'000'000 * found->second.input_per_million *
         (1 - cache_read_price_share);
}

}  // namespace kestrune::sidecar
