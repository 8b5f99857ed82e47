#pragma once
// Regular expressions on ICU, for patterns that rely on Unicode properties (\p{Po}, \p{L}) and for positions in
// UTF-16 code units, as the platform's own string APIs count them. Text goes in and out as UTF-8.
// A Regex is immutable once built and may be shared between threads.
#include "platform/PlatformExport.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regex {

class PLATFORM_EXPORT RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~RegexError() override;
};

struct PLATFORM_EXPORT Range {
  size_t location = 0;  // in UTF-16 code units
  size_t length = 0;
};

struct PLATFORM_EXPORT Match {
  Range range;                               // whole match
  std::vector<std::optional<Range>> groups;  // capture groups 1..n; nullopt for a group that did not take part
  std::string text;                          // the matched text (UTF-8)
};

class PLATFORM_EXPORT Regex {
 public:
  enum Option : uint32_t {
    none = 0,
    caseInsensitive = 1u << 0,
    multiline = 1u << 1,  // ^ and $ at line boundaries
    dotMatchesLineSeparators = 1u << 2,
  };

  // Throws RegexError for an invalid pattern.
  explicit Regex(std::string_view pattern, uint32_t options = none);
  // The same without exceptions.
  [[nodiscard]] static std::optional<Regex> make(std::string_view pattern, uint32_t options = none, std::string* error = nullptr);

  ~Regex();
  Regex(const Regex&);
  Regex& operator=(const Regex&);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  const std::string& pattern() const { return pattern_; }

  // The whole text matches.
  bool matchesWhole(std::string_view text) const;
  // Some part of the text matches.
  bool search(std::string_view text) const;
  [[nodiscard]] std::optional<Match> firstMatch(std::string_view text) const;
  std::vector<Match> matches(std::string_view text) const;
  size_t numberOfMatches(std::string_view text) const;
  // Replaces every match; "$1" in the template stands for a capture group.
  std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

 private:
  Regex() = default;
  struct Compiled;
  std::string pattern_;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::regex
