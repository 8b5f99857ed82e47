// Bounded console copies of bodies. A body within the limit is masked and printed whole; a longer one is read
// through a masking writer that stops once its copy is full, so a reply of a hundred megabytes is neither parsed
// nor printed whole for the console's sake.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway_client/core/TelvoraRedaction.h"
#include "gateway_client/core/TelvoraUtilities.h"

namespace telvora_core {
namespace {

std::string lengthNote(size_t total) { return "... <" + std::to_string(total) + " bytes in all>"; }

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
size_t utf8Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Compact JSON of the members read so far, secrets masked (isSecretJSONKey), ending the parse once `limit` bytes
// are written. What parse errors there are before that make the body "not JSON".
class MaskingPrefixWriter : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit MaskingPrefixWriter(size_t limit) : limit_(limit) {}

  const std::string& text() const { return out_; }
  bool full() const { return out_.size() >= limit_; }
  bool malformed() const { return malformed_; }

  bool null() override { return scalar("null", false); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false", true); }
  bool number_integer(number_integer_t value) override { return scalar(std::to_string(value), true); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value), true); }
  bool number_float(number_float_t, const string_t& text) override { return scalar(text, true); }
  bool string(string_t& value) override {
    // Only what fits is escaped: one long string costs no more than the copy.
    if (value.size() > limit_) value.resize(utf8Cut(value, limit_));
    return scalar(nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
  }
  bool binary(binary_t&) override { return scalar("\"<binary>\"", true); }
  bool start_object(std::size_t) override { return open('{'); }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_array() override { return close(']'); }
  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    separate();
    out_ += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out_ += ':';
    secretNext_ = isSecretJSONKey(name);
    afterKey_ = true;
    return !full();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    malformed_ = true;
    return false;
  }

 private:
  // A comma before every element of a container but its first; none after a key.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!firstInContainer_.empty()) {
      if (!firstInContainer_.back()) out_ += ',';
      firstInContainer_.back() = false;
    }
  }
  // masksIfSecret: a secret member's null stays null, as maskedJSONBytes leaves it.
  bool scalar(const std::string& text, bool masksIfSecret) {
    if (skipping_ > 0) return true;
    separate();
    const bool secret = secretNext_ && masksIfSecret;
    secretNext_ = false;
    out_ += secret ? std::string("\"") + kTelvoraMask + "\"" : text;
    return !full();
  }
  bool open(char bracket) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    separate();
    if (secretNext_) {
      // A secret member is masked whatever it holds: its list or object is skipped, not copied.
      secretNext_ = false;
      out_ += std::string("\"") + kTelvoraMask + "\"";
      skipping_ = 1;
      return !full();
    }
    out_ += bracket;
    firstInContainer_.push_back(true);
    return !full();
  }
  bool close(char bracket) {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    out_ += bracket;
    if (!firstInContainer_.empty()) firstInContainer_.pop_back();
    return !full();
  }

  size_t limit_;
  std::string out_;
  std::vector<bool> firstInContainer_;
  uint64_t skipping_ = 0;  // depth inside a secret member's container
  bool secretNext_ = false;
  bool afterKey_ = false;
  bool malformed_ = false;
};

}  // namespace

std::string boundedConsoleText(std::string text) {
  if (text.size() <= kTelvoraConsoleBodyLimit) return text;
  const size_t total = text.size();
  text.resize(utf8Cut(text, kTelvoraConsoleBodyLimit));
  return text + lengthNote(total);
}

std::string consoleJSONText(const platform::Bytes& json, bool pretty) {
  if (json.size() <= kTelvoraConsoleBodyLimit) {
    const platform::Bytes masked = maskedJSONBytes(json);
    return boundedConsoleText(pretty ? TelvoraUtilities::prettyPrintJSON(masked)
                                     : std::string(masked.begin(), masked.end()));
  }
  MaskingPrefixWriter writer(kTelvoraConsoleBodyLimit);
  const char* begin = reinterpret_cast<const char*>(json.data());
  (void)nlohmann::json::sax_parse(begin, begin + json.size(), &writer);
  // Text that is not JSON cannot be masked: only its length is shown, as for a short body.
  if (writer.malformed()) return unparsableBodyText(json.size());
  std::string text = writer.text();
  text.resize(utf8Cut(text, kTelvoraConsoleBodyLimit));
  return text + lengthNote(json.size());
}

}  // namespace telvora_core
