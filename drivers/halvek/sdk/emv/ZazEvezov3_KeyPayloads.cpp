/*
 * Turns the caller's key, CA public key and report input into TLV bytes, or into an error code
 * with its message. Values are read as text from a dictionary or a CAPK record, tested for
 * hexadecimal digits and mostly for length, then handed to the Builder, whose done() gives either
 * the joined items or the error. Choosing a command or an input form is kept apart from building,
 * so sessionKeyCommand and masterKeyForm have to agree with the builders on which key takes
 * precedence. The four-step master key is the exception: masterKeySteps returns texts, which
 * stepBytes decodes one step at a time.
 */
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyPayloads.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/CAPK.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_InjectMasterKeyUtility.h"
#include "platform/Hex.h"
#include "platform/crypto/Crypto.h"

namespace drennik {

using platform::Bytes;
using platform::Dictionary;
using Payload = ZazEvezov3_Payload;
using P = ZazEvezov3_KeyPayloads;

namespace {

constexpr int kInvalidInput = zaz3::kErrorType_InvalidInput;
constexpr int kOutOfRange = zaz3::kErrorType_InvalidInput_InputValueOutOfRange;
constexpr int kInvalidFormat = zaz3::kErrorType_InvalidInput_InvalidDataFormat;

constexpr const char* kFormat = "ErrorType_InvalidInput_InvalidDataFormat: ";
constexpr const char* kInput = "ErrorType_InvalidInput: ";

// Tags the reader protocol fixes directly.
constexpr const char* kTag_Data = "DF827D";
// Carries the slot number as dec2, so slot 12 travels as the byte 0x12 and not as 0x0C.
constexpr const char* kTag_SessionKeyIndex = "DF47";
constexpr const char* kTag_EncSessionKey = "DF4A";
constexpr const char* kTag_SessionKeyKcv = "DF4B";
constexpr const char* kTag_MasterKey = "DF8316";

// Counted in hexadecimal digits, not bytes: 38 digits are 19 bytes, and the 32 digits of the
// derived form are 16.
constexpr size_t kDirectMasterKeyMinDigits = 38;
constexpr size_t kDerivedMasterKeyDigits = 32;
constexpr int64_t kMaxDec2 = 99;
constexpr size_t kMaxKsnBytes = ZazEvezov3_InjectMasterKeyUtility::kMaxKsnBytes;
// Sizes in bytes, so a "kek" text has 32, 48 or 64 digits.
constexpr std::array<size_t, 3> kKekBytes = {16, 24, 32};
// Runs parallel to kWorkingKeyTagNames: entry i here is sent under the tag named by entry i there,
// so both arrays must be changed together.
constexpr std::array<const char*, 3> kWorkingKeys = {"encPinKey", "encDataKey", "encMacKey"};
constexpr std::array<const char*, 3> kWorkingKeyTagNames = {"encPinKey_FID65", "encDataKey_FID65", "encMacKey_FID65"};
// Also the order in which masterKeySteps looks at the texts, and so decides which of several bad
// ones is named in the error.
constexpr std::array<const char*, 4> kStepKeys = {"tsk", "tkek", "tcmack", "keyBundle"};

ZazEvezov3_CommandError error(int code, std::string message) { return {code, std::move(message)}; }
Payload failure(int code, std::string message) { return Payload::failure(code, std::move(message)); }

// The tag the channel layer's custom tag table gives a name.
std::string tagId(const char* name) {
  return platform::stringFor(CH3_TlvCodec::getCustomTagDict(), name).value_or("");
}

// Whole bytes of hexadecimal digits (the empty text included).
bool isHex(const std::string& t) { return platform::fromHex(t).has_value(); }

std::optional<std::string> text(const Dictionary& d, const char* key) { return platform::stringFor(d, key); }
// Tests presence only and says nothing about the value's type. Code that reads the text afterwards
// therefore still needs a default for a value that is not a text.
bool has(const Dictionary& d, const char* key) { return platform::lookup(d, key) != nullptr; }

// Builds a payload item by item; the first failure sticks.
class Builder {
 public:
  Builder& item(const std::string& tag, const Bytes& value) {
    // After a failure nothing more is appended.
    if (error_) return *this;
    // No result here is reported as an out-of-range value, because the tag and the bytes were
    // already well formed when they arrived.
    auto tlv = CH3_UtilityController::sharedController().getTlvData(tag, value);
    if (!tlv) {
      error_ = error(kOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Value of tag " + tag + " is too long.");
      return *this;
    }
    bytes_.insert(bytes_.end(), tlv->begin(), tlv->end());
    return *this;
  }
  // Callers check the text first; anything else still never reaches the wire.
  Builder& hexItem(const std::string& tag, const std::string& hex) {
    if (!platform::fromHex(hex)) {
      error_ = error(kInvalidFormat, std::string(kFormat) + "Invalid hex string format of " + tag);
      return *this;
    }
    return item(tag, *platform::fromHex(hex));
  }
  // Items added before a failure are dropped with it, so a caller gets a whole payload or an error
  // and never a partial one.
  Payload done() const { return error_ ? Payload::failure(error_->code, error_->message) : Payload::of(bytes_); }

 private:
  Bytes bytes_;
  std::optional<ZazEvezov3_CommandError> error_;
};

// One CAPK field: its name, its tag name, and its length in bytes (0: 1 or 3, the exponent's rule).
struct CapkField {
  const char* key;
  size_t bytes;
};
// Table order is checking order: with both a bad rid and a bad index, the rid is reported. Lengths
// are in bytes and the texts have twice as many digits, so a rid has 10, a checksum 40 and a size
// 4. The modulus has no row because it has no fixed length.
constexpr std::array<CapkField, 6> kCapkFields = {{
    {"location", 1}, {"rid", 5}, {"exponent", 0}, {"checksum", 20}, {"size", 2}, {"index", 1}}};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Session keys

bool P::isSessionKeyForm(const Dictionary& keys) {
  // An empty dictionary also counts as this form; checkSessionKeyForm then refuses it for its
  // missing index.
  if (has(keys, "data")) return false;
  for (const char* key : kWorkingKeys) {
    if (has(keys, key)) return false;
  }
  return true;
}

int P::sessionKeyCommand(const Dictionary& keys) {
  // Must keep the precedence of injectSessionKey: "data" first, then the working keys, then the
  // session-key form. If the two differed, a payload would go out under the wrong command enum.
  if (has(keys, "data") || isSessionKeyForm(keys)) return kCmd_InjectSessionKey;
  return kCmd_InjectWorkingKeys;
}

std::optional<ZazEvezov3_CommandError> P::checkSessionKeyForm(const Dictionary& keys) {
  if (!isHex(text(keys, "encSK").value_or(""))) {
    return error(kInvalidFormat, std::string(kFormat) + "Invalid encSK.");
  }
  if (!isHex(text(keys, "kcv").value_or(""))) {
    return error(kInvalidFormat, std::string(kFormat) + "Invalid kcv.");
  }
  // Three different errors are possible for the index: absent or null is invalid input, a value
  // that is no integer is a bad format, and an integer such as 100 is out of range.
  const platform::Value* index = platform::lookup(keys, "index");
  if (index == nullptr || index->isNull()) return error(kInvalidInput, std::string(kInput) + "Index cannot be null.");
  const auto slot = index->asInteger();
  if (!slot) return error(kInvalidFormat, std::string(kFormat) + "Invalid index.");
  // dec2 carries 0..99; a larger slot would wrap into another slot's number.
  if (*slot < 0 || *slot > kMaxDec2) {
    return error(kOutOfRange, "ErrorType_InvalidInput_InputValueOutOfRange: Invalid index.");
  }
  return std::nullopt;
}

Payload P::injectSessionKey(const Dictionary& keys) {
  Builder b;
  if (has(keys, "data")) {
    const std::string data = text(keys, "data").value_or("");
    // Tested before hexItem so that the message names the caller's field and not the tag.
    if (!isHex(data)) return failure(kInvalidFormat, std::string(kFormat) + "Invalid data.");
    return b.hexItem(kTag_Data, data).done();
  }
  if (!isSessionKeyForm(keys)) {
    for (size_t i = 0; i < kWorkingKeys.size(); ++i) {
      // Any subset of the working keys may be given. Those present are sent in table order, and
      // the absent ones leave no item behind.
      if (!has(keys, kWorkingKeys[i])) continue;
      // "?" is not hexadecimal, so a key that is present without a text is refused below; a
      // default of "" would pass isHex and be sent as an empty item.
      const std::string key = text(keys, kWorkingKeys[i]).value_or("?");
      if (!isHex(key)) {
        return failure(kInvalidFormat, std::string("Invalid hex string format of ") + kWorkingKeys[i]);
      }
      b.hexItem(tagId(kWorkingKeyTagNames[i]), key);
    }
    return b.done();
  }
  if (auto e = checkSessionKeyForm(keys)) return failure(e->code, e->message);
  // The check above has passed, so the index exists and lies in 0..99; the dereference relies on
  // that. The largest result below is 9 * 16 + 9 = 153, or 0x99, which still fits one byte.
  const int64_t slot = platform::lookup(keys, "index")->asInteger().value_or(0);
  // dec2: the slot as two decimal digits read as one hexadecimal byte (12 -> 0x12).
  const auto dec2 = static_cast<uint8_t>((slot / 10) * 16 + slot % 10);
  return b.item(kTag_SessionKeyIndex, {dec2})
      .hexItem(kTag_EncSessionKey, text(keys, "encSK").value_or(""))
      .hexItem(kTag_SessionKeyKcv, text(keys, "kcv").value_or(""))
      .done();
}

// ---------------------------------------------------------------------------------------------------------------
// Master key

P::MasterKeyForm P::masterKeyForm(const Dictionary& input) {
  // Only the length of "mk" counts here, and it outranks "data". An "mk" of another length is
  // ignored: with 36 digits the form is Data when "data" is present and Prepared otherwise. An odd
  // length such as 39 is still Direct and is refused later by the hexadecimal check.
  const size_t mk = text(input, "mk").value_or("").size();
  if (mk >= kDirectMasterKeyMinDigits) return MasterKeyForm::Direct;
  if (mk == kDerivedMasterKeyDigits) return MasterKeyForm::Derived;
  if (has(input, "data")) return MasterKeyForm::Data;
  return MasterKeyForm::Prepared;
}

Payload P::injectMasterKeyDirect(const Dictionary& input) {
  const std::string mk = text(input, "mk").value_or("");
  // The length is not tested again, since masterKeyForm chose this form only for 38 digits or
  // more.
  if (!isHex(mk)) return failure(kInvalidFormat, std::string(kFormat) + "Invalid mk.");
  return Builder().hexItem(kTag_MasterKey, mk).done();
}

Payload P::injectMasterKeyData(const Dictionary& input) {
  const std::string data = text(input, "data").value_or("");
  // Needs its own test because isHex accepts the empty text.
  if (data.empty()) return failure(kInvalidFormat, std::string(kFormat) + "data cannot be empty.");
  if (!isHex(data)) return failure(kInvalidFormat, std::string(kFormat) + "Invalid data.");
  return Builder().hexItem(kTag_Data, data).done();
}

std::optional<Dictionary> P::masterKeySteps(const Dictionary& input, MasterKeyForm form, ZazEvezov3_CommandError* err) {
  // Writes the error only on failure and only when the caller passed a place for it, so err may be
  // null and is left untouched on success.
  const auto fail = [&](int code, std::string message) -> std::optional<Dictionary> {
    if (err != nullptr) *err = error(code, std::move(message));
    return std::nullopt;
  };
  if (form == MasterKeyForm::Derived) {
    const std::string mk = text(input, "mk").value_or("");
    const std::string kek = text(input, "kek").value_or("");
    const std::string ksn = text(input, "ksn").value_or("");
    if (kek.empty()) return fail(kInvalidFormat, std::string(kFormat) + "Missing kek.");
    if (ksn.empty()) return fail(kInvalidFormat, std::string(kFormat) + "Missing ksn.");
    if (!isHex(mk)) return fail(kInvalidFormat, std::string(kFormat) + "Invalid mk.");
    // AES takes 16-, 24- or 32-byte keys; the bundle has room for a KSN of up to 16 bytes.
    const size_t kekBytes = kek.size() / 2;
    // Both tests are needed: 33 digits halve to 16 and would pass the size test alone, but they
    // are not whole bytes and isHex refuses them.
    if (!isHex(kek) || std::find(kKekBytes.begin(), kKekBytes.end(), kekBytes) == kKekBytes.end()) {
      return fail(kInvalidFormat, std::string(kFormat) + "Invalid kek.");
    }
    if (!isHex(ksn) || ksn.size() / 2 > kMaxKsnBytes) {
      return fail(kInvalidFormat, std::string(kFormat) + "Invalid ksn.");
    }
    Dictionary steps = ZazEvezov3_InjectMasterKeyUtility::sharedInstance().getInjectMasterKeyEncInput(input);
    // An empty text means that this step could not be derived. All four are checked before
    // returning, so a chain is not begun with a later step known to be missing.
    for (const char* key : kStepKeys) {
      if (text(steps, key).value_or("").empty()) {
        return fail(kInvalidFormat, std::string(kFormat) + "Failed to prepare " + key + ".");
      }
    }
    return steps;
  }
  // Presence of all four texts is settled before any value is read, so a missing "keyBundle" is
  // reported ahead of a malformed "tsk", and with a different error code.
  for (const char* key : kStepKeys) {
    if (!has(input, key)) return fail(kInvalidInput, std::string(kInput) + "Invalid input (injectMasterKey 01).");
  }
  // Only the four step texts are copied; anything else in the caller's dictionary is left behind.
  Dictionary steps;
  for (const char* key : kStepKeys) {
    const std::string value = text(input, key).value_or("");
    if (value.empty()) return fail(kInvalidFormat, std::string(kFormat) + "Missing " + key + ".");
    if (!isHex(value)) return fail(kInvalidFormat, std::string(kFormat) + "Invalid " + key + ".");
    steps[key] = value;
  }
  return steps;
}

Bytes P::stepBytes(const Dictionary& steps, const char* key) {
  return platform::fromHex(text(steps, key).value_or("")).value_or(Bytes{});
}

// ---------------------------------------------------------------------------------------------------------------
// Key exchange

Payload P::keyExchange(const Dictionary& input) {
  const auto data = text(input, "data");
  // Absent and malformed data share one error here, reported as invalid input and not as a bad
  // format.
  if (!data || !isHex(*data)) return failure(kInvalidInput, std::string(kInput) + "Invalid data input.");
  return Builder().hexItem(kTag_Data, *data).done();
}

std::optional<Bytes> P::keyExchangeLegacyItem(const Dictionary& input) {
  const auto data = text(input, "data");
  // There is no error to report on this path: without "data" the caller simply gets nothing.
  if (!data) return std::nullopt;
  return CH3_UtilityController::sharedController().getTlvData(kTag_Data, *data);
}

// ---------------------------------------------------------------------------------------------------------------
// CA public keys and EMV reports

std::optional<ZazEvezov3_CommandError> P::checkCapkInput(const Dictionary& fields) {
  for (const CapkField& f : kCapkFields) {
    const platform::Value* v = platform::lookup(fields, f.key);
    // An absent field passes, so a command that requires a field has to test for it before calling
    // this.
    if (v == nullptr) continue;
    const std::string value = v->asString().value_or("?");
    const bool hex = isHex(value);
    if (f.bytes == 0) {
      // Two or six digits: "03" and "010001" pass, while "0001" is refused although it is whole
      // bytes.
      if (!hex || (value.size() != 2 && value.size() != 6)) {
        return error(kInvalidInput,
                     std::string(kInput) + "Invalid exponent length. Valid length is 1 or 3 bytes hex string.");
      }
      continue;
    }
    if (!hex || value.size() != f.bytes * 2) {
      // The longest message, the one for the checksum, has 84 characters and fits; snprintf would
      // cut a longer one short instead of writing past the buffer.
      char message[128];
      std::snprintf(message, sizeof message, "%sInvalid %s length. Valid length is %d byte hex string.", kInput, f.key,
                    static_cast<int>(f.bytes));
      return error(kInvalidInput, message);
    }
  }
  return std::nullopt;
}

std::string P::calculateCapkCheckSum(const CAPK& capk) {
  // The order of the four texts is part of the result, since the hash runs over their joined
  // bytes. SHA-1 gives 20 bytes, which is the length the checksum row of kCapkFields asks for.
  const auto bytes = platform::fromHex(capk.rid + capk.index + capk.modulus + capk.exponent);
  if (!bytes) return "";
  return platform::toHex(platform::crypto::sha1(*bytes));
}

Payload P::getCAPKList(const std::string& index, bool isUsbMode) {
  // Without USB the list is requested with no payload, and the index is neither used nor checked.
  if (!isUsbMode) return Payload::of({});
  // The first slot is checked under the "index" rule, which is one byte like "location"; only the
  // field name in the error differs. It is sent under the location tag.
  if (auto e = checkCapkInput({{"index", index}})) return failure(e->code, e->message);
  return Builder().hexItem(tagId("CAPK_location"), index).done();
}

Payload P::getCAPKDetail(const Dictionary& input) {
  const auto location = text(input, "location");
  // Tested here because checkCapkInput lets an absent field pass.
  if (!location) return failure(kInvalidInput, std::string(kInput) + "Invalid location input.");
  if (auto e = checkCapkInput({{"location", *location}})) return failure(e->code, e->message);
  return Builder().hexItem(tagId("CAPK_location"), *location).done();
}

Payload P::findCAPKLocation(const Dictionary& input) {
  const auto rid = text(input, "rid");
  if (!rid) return failure(kInvalidInput, std::string(kInput) + "Invalid rid input.");
  const auto index = text(input, "index");
  if (!index) return failure(kInvalidInput, std::string(kInput) + "Invalid index input.");
  if (auto e = checkCapkInput({{"rid", *rid}, {"index", *index}})) return failure(e->code, e->message);
  return Builder().hexItem(tagId("CAPK_rid"), *rid).hexItem(tagId("CAPK_index"), *index).done();
}

Payload P::updateCAPK(CAPK& capk) {
  // Has to come before the checks, which refuse an empty checksum for its length. If the record's
  // texts do not decode, the checksum stays empty and is refused there. The value is written to
  // the caller's record and remains even when a later check fails.
  if (capk.checksum.empty()) capk.checksum = calculateCapkCheckSum(capk);
  if (auto e = checkCapkInput({{"location", capk.location},
                               {"rid", capk.rid},
                               {"exponent", capk.exponent},
                               {"checksum", capk.checksum},
                               {"size", capk.size},
                               {"index", capk.index}})) {
    return failure(e->code, e->message);
  }
  // Exact comparison: the reader stores the checksum as given, upper-case digits. A modulus that is not
  // hexadecimal has no checksum and fails here too.
  if (calculateCapkCheckSum(capk) != capk.checksum) {
    return failure(kInvalidInput, std::string(kInput) + "Invalid checksum value.");
  }
  return Builder()
      .hexItem(tagId("CAPK_location"), capk.location)
      .hexItem(tagId("CAPK_rid"), capk.rid)
      .hexItem(tagId("CAPK_exponent"), capk.exponent)
      .hexItem(tagId("CAPK_modulus"), capk.modulus)
      .hexItem(tagId("CAPK_checksum"), capk.checksum)
      .hexItem(tagId("CAPK_size"), capk.size)
      .hexItem(tagId("CAPK_index"), capk.index)
      .done();
}

Payload P::getEmvReport(const std::string& index) {
  // One byte as two digits: "0A" passes and "A" is refused.
  if (auto e = checkCapkInput({{"index", index}})) return failure(e->code, e->message);
  return Builder().hexItem(tagId("applicationIndex"), index).done();
}

}  // namespace drennik
