#include "reader_manager/VarneloCardBrand.h"

#include <array>
#include <vector>

#include "platform/regex/Regex.h"

namespace {

struct BrandRule {
  const char* brand;
  const char* pattern;
};

// Tried in order; the first rule that matches decides. No end anchor: each rule checks a prefix and a minimum
// length, with "." standing for any digit or mask character.
constexpr std::array<BrandRule, 4> kRules = {{
    {"AMEX", "(^34|^37).{13}"},
    {"VISA", "(^4)(.{15}|.{12})"},
    {"MASTERCARD", "((^5[1-5])(.{17}|.{14}))|((^2[2-7])(.{17}|.{14}))"},
    {"DISCOVER",
     "^30[0-5].{5}|^3095.{4}|^35(2[8-9].{4}|[3-8].{5})|^36|^38|^39|^64|^65|^6011|"
     "^62(2(1(2[6-9].{2}|[3-9].{2}|[3-9].{3})|[2-9].{4})|[3-6].{5})|^628[2-8].{4}"},
}};

const std::vector<platform::regex::Regex>& compiledRules() {
  static const std::vector<platform::regex::Regex> rules = [] {
    std::vector<platform::regex::Regex> out;
    for (const BrandRule& rule : kRules) out.emplace_back(rule.pattern);
    return out;
  }();
  return rules;
}

}  // namespace

std::string VarneloCardBrand::determine(const std::string& maskedPAN) {
  try {
    const auto& rules = compiledRules();
    for (size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].search(maskedPAN)) return kRules[i].brand;
    }
  } catch (const platform::regex::RegexError&) {
    // The regex engine could not run on this text: a number we cannot read has no brand.
  }
  return "UNKNOWN";
}
