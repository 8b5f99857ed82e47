/*
 * Runs regular expressions through ICU while callers see only UTF-8 text and standard types. The
 * constructor compiles the pattern once, and copies of a Regex share the result. Each matching
 * call converts its text to UTF-16, creates a matcher of its own over it and converts results
 * back. ICU status codes from compiling, creating a matcher and replacing become RegexError.
 */
#include "platform/regex/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform::regex {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// Ill-formed UTF-8 does not fail here: ICU substitutes U+FFFD, and positions are then counted in
// the substituted text.
icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Bits outside the three tested options are ignored.
uint32_t icuFlags(uint32_t options) {
  uint32_t flags = 0;
  if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & Regex::multiline) flags |= UREGEX_MULTILINE;
  if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  return flags;
}

// The matcher refers to `input` without copying it, so the caller must keep that string alive and
// unchanged while matching. A matcher holds the search position; a fresh one per call keeps the
// shared pattern free of mutable state.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  if (U_FAILURE(status)) throw RegexError(std::string("cannot run regular expression: ") + u_errorName(status));
  return matcher;
}

// Call only after a successful find(), since the positions come from the matcher's current match.
Match currentMatch(icu::RegexMatcher& matcher, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  Match match;
  const int32_t start = matcher.start(status);
  const int32_t end = matcher.end(status);
  // Searching "😀b" for "b" gives start 2 and end 3, so {2, 1}: the emoji takes two code units.
  match.range = {static_cast<size_t>(start), static_cast<size_t>(end - start)};
  match.text = utf8(input.tempSubStringBetween(start, end));
  for (int32_t g = 1; g <= matcher.groupCount(); ++g) {
    const int32_t gs = matcher.start(g, status);
    const int32_t ge = matcher.end(g, status);
    // ICU reports -1 for a group that took no part. Matching "(a)|(b)" against "b" stores nullopt,
    // then {0, 1}, so groups[g - 1] remains group g.
    if (gs < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(Range{static_cast<size_t>(gs), static_cast<size_t>(ge - gs)});
    }
  }
  return match;
}

}  // namespace

Regex::Regex(std::string_view pattern, uint32_t options) : pattern_(pattern) {
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(utf16(pattern), icuFlags(options), parseError, status));
  if (U_FAILURE(status)) {
    throw RegexError("invalid regular expression \"" + std::string(pattern) + "\" at offset " +
                     std::to_string(parseError.offset) + ": " + u_errorName(status));
  }
  compiled_ = std::move(compiled);
}

std::optional<Regex> Regex::make(std::string_view pattern, uint32_t options, std::string* error) {
  try {
    return Regex(pattern, options);
  } catch (const RegexError& e) {
    // `*error` is written only on failure.
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
// Moving leaves the source's `compiled_` null, so assign to it before matching with it again.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matchesWhole(std::string_view text) const {
  const icu::UnicodeString input = utf16(text);
  auto matcher = matcherFor(*compiled_->pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  // An ICU error during matching yields false, not an exception.
  return matcher->matches(status) && U_SUCCESS(status);
}

bool Regex::search(std::string_view text) const { return firstMatch(text).has_value(); }

std::optional<Match> Regex::firstMatch(std::string_view text) const {
  const icu::UnicodeString input = utf16(text);
  auto matcher = matcherFor(*compiled_->pattern, input);
  if (!matcher->find()) return std::nullopt;
  return currentMatch(*matcher, input);
}

std::vector<Match> Regex::matches(std::string_view text) const {
  const icu::UnicodeString input = utf16(text);
  auto matcher = matcherFor(*compiled_->pattern, input);
  std::vector<Match> all;
  while (matcher->find()) all.push_back(currentMatch(*matcher, input));
  return all;
}

size_t Regex::numberOfMatches(std::string_view text) const {
  const icu::UnicodeString input = utf16(text);
  auto matcher = matcherFor(*compiled_->pattern, input);
  // Empty matches count too, and ICU steps forward after each: "x*" on "ab" matches at 0, 1 and 2,
  // giving 3.
  size_t count = 0;
  while (matcher->find()) ++count;
  return count;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
  const icu::UnicodeString input = utf16(text);
  auto matcher = matcherFor(*compiled_->pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  // A reference to a group the pattern lacks, such as "$2" with one group, sets a failure status
  // and throws below; a literal dollar needs a backslash.
  const icu::UnicodeString result = matcher->replaceAll(utf16(replacementTemplate), status);
  if (U_FAILURE(status)) throw RegexError(std::string("replacement failed: ") + u_errorName(status));
  return utf8(result);
}

// Out of line so that the vtable and typeinfo live once, in the platform library.
RegexError::~RegexError() = default;

}  // namespace platform::regex
