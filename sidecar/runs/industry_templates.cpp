/*
 * Holds a fixed table of compliance texts, finds one by its id and appends it to a prompt. The
 * table is constant and its views point at string literals, so the span and pointers handed out
 * stay valid while the program runs.
 */
#include "sidecar/runs/industry_templates.h"

#include <algorithm>

namespace kestrune::sidecar {

namespace {

// Lookup returns the first entry with a matching id, so ids must stay unique. The label and
// guardrails go into the prompt word for word; an edit here changes what agents are told.
constexpr IndustryTemplate templates[] = {
    {"industry:fintech", "FinTech", "PCI-DSS, audit trails, decimal arithmetic",
     "Always: never log or print card numbers, CVVs or account credentials; compute money with decimal "
     "types, never binary floating point; every change to a balance leaves an audit trail entry.\n"
     "When the task touches payments or ledgers: keep card data out of storage unless it is tokenised; make "
     "money movements idempotent; round only at the edges, with the currency's own precision."},
    {"industry:healthcare", "Healthcare", "HIPAA, PHI handling, audit logging",
     "Always: never log protected health information; encrypt PHI at rest and in transit; record who read "
     "or changed a patient record.\n"
     "When the task touches patient data: give each role the least data it needs; keep PHI out of test "
     "fixtures, error messages and analytics."},
    {"industry:saas", "Multi-tenant SaaS", "tenant isolation, rate limiting",
     "Always: every query is scoped to the caller's tenant; no tenant's data appears in another's answers, "
     "caches or logs.\n"
     "When the task touches public endpoints: rate-limit per tenant and per user; keep background jobs "
     "tagged with their tenant."},
    {"industry:ecommerce", "E-commerce", "inventory atomicity, payment flows",
     "Always: stock changes are atomic, so an item is never sold twice; prices are computed on the server.\n"
     "When the task touches checkout or payments: make payment steps idempotent and recoverable; never "
     "keep raw card data; confirm an order only after the payment is confirmed."},
    {"industry:gdpr", "GDPR", "data minimization, consent, right to erasure",
     "Always: collect only the personal data the feature needs; never log personal data.\n"
     "When the task touches personal data: record the consent it relies on; make it erasable and "
     "exportable on request; keep it only as long as its purpose needs."},
};

}  // namespace

std::span<const IndustryTemplate> industry_templates() { return templates; }

// The match is exact, prefix and case included: "industry:gdpr" is found, "gdpr" gives nullptr.
const IndustryTemplate* find_industry_template(std::string_view id) {
  auto found = std::ranges::find(templates, id, &IndustryTemplate::id);
  return found == std::end(templates) ? nullptr : &*found;
}

std::string prompt_with_guardrails(std::string prompt, const std::optional<std::string>& template_id) {
  // No id and an id that matches nothing both end as nullptr, so an unknown template leaves the
  // prompt as it was rather than raising an error.
  const IndustryTemplate* chosen = template_id ? find_industry_template(*template_id) : nullptr;
  if (chosen == nullptr) return prompt;
  // For "industry:gdpr" the heading reads "Compliance guardrails (GDPR):", set off from the prompt
  // by a blank line.
  prompt += "\n\nCompliance guardrails (";
  prompt += chosen->label;
  prompt += "):\n";
  prompt += chosen->guardrails;
  return prompt;
}

}  // namespace kestrune::sidecar
