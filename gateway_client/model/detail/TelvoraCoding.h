#pragma once
// The one coding kernel of the gateway records. A record describes itself as a table of fields in reading order;
// each field has a kind (how it is read and written) and a write mode. decodeFields() and encodeFields() run the
// table. Field kinds:
//   text, integer          plain values; a value of another JSON type fails the record
//   flag                   an integer number, true when > 0 (JSON booleans fail); written 1 / 0
//   booleanFlag            read as a flag, written as a JSON boolean
//   enumeration            an integer raw value; an unknown one is data corrupted
//   lenientInteger         a number, else decimal text (text without a value leaves the field empty)
//   lenientEnumeration     a raw value, else decimal text naming one (other text leaves it empty)
//   textOrNumber           text, else an integer number turned into its decimal text
//   reference              a whole record, else its identifier text; required or optional
//   owned                  a nested record, absent or null leaves it empty
//   gatewayDate            through TelvoraDateFormatters::customISO8601
//   patternDate            text in a fixed pattern; text that does not match leaves the field empty
// The header is installed and its templates run in the application's own code, so every function they call is
// exported.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <bit>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/core/TelvoraRef.h"
#include "gateway_client/core/detail/TelvoraJSONValue.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "platform/dates/Date.h"
#include "platform/json/Decoder.h"

namespace telvora_coding {

enum class Write { always, whenSet, never };
enum class Reference { required, optional };
// How a reference is written: only as the referenced record's id, or whole when that record has no id.
enum class ReferenceWrite { idOnly, wholeWithoutId };

// Decimal text: optional sign, then ASCII digits only, within the signed 64-bit range.
TELVORA_EXPORT std::optional<int64_t> decimalTextValue(std::string_view text);

// The enumeration text of an unknown raw value: "Cannot initialize <Type> from invalid Int value <n>".
TELVORA_EXPORT std::string invalidRawValueText(std::string_view typeName, int64_t raw);

// Decodes an integer enumeration from a single value (a number that is a raw value).
template <typename E>
E decodeEnumeration(const platform::json::Decoder& decoder) {
  const int64_t raw = decoder.decodeInt64();
  if (auto e = TelvoraEnumFromRawValue<E>(raw)) return *e;
  decoder.throwDataCorrupted(invalidRawValueText(TelvoraEnumTraits<E>::name, raw));
}

template <typename T>
struct Field {
  std::string_view key;
  Write write = Write::always;
  // Reads the field from its member of the object (nullptr when the key is absent).
  std::function<void(T&, const platform::json::KeyedContainer&, const nlohmann::json*)> read;
  std::function<void(const T&, nlohmann::json&)> emit;  // writes the key into the object (may leave it out)
  // Whether an absent key must still be read (it is an error); every other kind leaves the field empty.
  bool readsAbsent = false;
};

// A record's fields in reading order, with a lookup by key worked out once.
template <typename T>
class FieldTable {
 public:
  FieldTable(std::initializer_list<Field<T>> fields) : FieldTable(std::vector<Field<T>>(fields)) {}
  explicit FieldTable(std::vector<Field<T>> fields) : fields_(std::move(fields)), byKey_(fields_.size()) {
    std::iota(byKey_.begin(), byKey_.end(), size_t{0});
    std::stable_sort(byKey_.begin(), byKey_.end(),
                     [this](size_t a, size_t b) { return fields_[a].key < fields_[b].key; });
    // Fields that share a key are neighbours in byKey_: the slot of a key holds the first of them. At most a
    // quarter of the slots are taken, so a search ends after a probe or two.
    size_t slots = 8;
    while (slots < 4 * fields_.size()) slots *= 2;
    slots_.assign(slots, Slot{});
    bits_ = std::countr_zero(slots);
    for (size_t k = 0; k < byKey_.size(); ++k) {
      if (k > 0 && fields_[byKey_[k - 1]].key == fields_[byKey_[k]].key) {
        ++slots_[slotOfKey(fields_[byKey_[k]].key)].count;
        continue;
      }
      size_t s = slotOf(fields_[byKey_[k]].key);
      while (slots_[s].count != 0) s = (s + 1) & (slots_.size() - 1);
      slots_[s] = {static_cast<uint32_t>(k), 1};
    }
  }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  const Field<T>& operator[](size_t i) const { return fields_[i]; }
  // Field indices in key order (the order of a JSON object's members).

  // Calls f(index) for every field whose key is exactly `name` (in key order).
  template <typename F>
  void forEachNamed(std::string_view name, F&& f) const {
    for (size_t s = slotOf(name);; s = (s + 1) & (slots_.size() - 1)) {
      const Slot slot = slots_[s];
      if (slot.count == 0) return;
      if (fields_[byKey_[slot.first]].key != name) continue;
      for (size_t k = slot.first; k < slot.first + slot.count; ++k) f(byKey_[k]);
      return;
    }
  }

 private:
  // The fields named by one key: byKey_[first], and the count - 1 after it (count 0: an empty slot).
  struct Slot {
    uint32_t first = 0;
    uint32_t count = 0;
  };

  size_t slotOfKey(std::string_view key) const {
    size_t s = slotOf(key);
    while (fields_[byKey_[slots_[s].first]].key != key) s = (s + 1) & (slots_.size() - 1);
    return s;
  }

  // The length and three of the bytes mixed into the top bits: enough to spread one record's keys.
  size_t slotOf(std::string_view key) const {
    uint64_t h = key.size();
    if (!key.empty()) {
      h += 131u * static_cast<unsigned char>(key.front()) + 17161u * static_cast<unsigned char>(key[key.size() / 2]) +
           2248091u * static_cast<unsigned char>(key.back());
    }
    return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }

  std::vector<Field<T>> fields_;
  std::vector<size_t> byKey_;
  std::vector<Slot> slots_;
  int bits_ = 0;
};

// The members of `object` for the table's keys, in table order (nullptr: absent), from one walk over the members:
// each member costs a probe of the table's keys, whatever the table's size.
template <typename T>
void findMembers(const nlohmann::json& object, const FieldTable<T>& table, const nlohmann::json** found) {
  const auto& members = object.template get_ref<const nlohmann::json::object_t&>();
  for (const auto& member : members) {
    const nlohmann::json* value = &member.second;
    table.forEachNamed(member.first, [&](size_t i) { found[i] = value; });
  }
}

template <typename T>
void decodeFields(T& record, const platform::json::KeyedContainer& container, const FieldTable<T>& table) {
  constexpr size_t kInline = 96;
  std::array<const nlohmann::json*, kInline> inlineFound;  // only the table's share is cleared
  std::vector<const nlohmann::json*> spilled;
  const nlohmann::json** found = inlineFound.data();
  if (table.size() > kInline) {
    spilled.resize(table.size());
    found = spilled.data();
  }
  std::fill_n(found, table.size(), nullptr);
  findMembers(container.object(), table, found);
  // Read in table order, so the first bad field in that order is the one reported. Records are decoded fresh, so
  // the fields of absent keys are already empty.
  for (size_t i = 0; i < table.size(); ++i) {
    if (found[i] != nullptr || table[i].readsAbsent) table[i].read(record, container, found[i]);
  }
}

// The base keys ("id", "created", "modified", "creator", "modifier") in reading order.
TELVORA_EXPORT const FieldTable<TelvoraBase>& baseFieldTable();

// A record's own fields followed by the base fields: the keys a record reads, in the order it reads them. Built once
// per record type from its own table (a record type has one).
template <typename T>
const FieldTable<T>& withBaseFields(const FieldTable<T>& own) {
  static const FieldTable<T> table = [&own] {
    std::vector<Field<T>> fields(own.begin(), own.end());
    for (const Field<TelvoraBase>& field : baseFieldTable()) {
      auto adapted = [read = field.read](T& record, const platform::json::KeyedContainer& c, const nlohmann::json* v) {
        read(record, c, v);
      };
      fields.push_back({field.key, Write::never, std::move(adapted), [](const T&, nlohmann::json&) {}, field.readsAbsent});
    }
    return FieldTable<T>(std::move(fields));
  }();
  return table;
}

// A record's own keys, then the base keys, as decodeFields() over its table and then over the base table would read
// them, with one walk over the object's members for both.
template <typename T>
void decodeFieldsAndBase(T& record, const platform::json::KeyedContainer& container, const FieldTable<T>& table) {
  decodeFields(record, container, withBaseFields(table));
}

template <typename T>
void encodeFields(const T& record, nlohmann::json& object, const FieldTable<T>& table) {
  if (!object.is_object()) object = nlohmann::json::object();
  for (const auto& field : table) {
    if (field.write != Write::never) field.emit(record, object);
  }
}

// The table's key spelled exactly `text` (case-sensitive), or nullopt: how a key is made from its text.
template <typename T>
std::optional<std::string_view> keyNamed(const FieldTable<T>& table, std::string_view text) {
  for (const auto& field : table) {
    if (field.key == text) return field.key;
  }
  return std::nullopt;
}

// --- primitive reads shared by the kinds (null and absent give nullopt unless said otherwise) ---
// Each reads the member `v` of key `key` (nullptr: absent); the key names the member in error paths.
using Member = const nlohmann::json*;
using Container = platform::json::KeyedContainer;
TELVORA_EXPORT std::optional<std::string> readText(const platform::json::KeyedContainer& c, std::string_view key,
                                                  Member v);
TELVORA_EXPORT std::optional<int64_t> readInteger(const platform::json::KeyedContainer& c, std::string_view key,
                                                 Member v);
TELVORA_EXPORT std::optional<bool> readFlag(const platform::json::KeyedContainer& c, std::string_view key, Member v);
TELVORA_EXPORT std::optional<int64_t> readLenientInteger(const platform::json::KeyedContainer& c,
                                                        std::string_view key, Member v);
TELVORA_EXPORT std::optional<std::string> readTextOrNumber(const platform::json::KeyedContainer& c,
                                                          std::string_view key, Member v);
TELVORA_EXPORT std::optional<platform::dates::Date> readGatewayDate(const platform::json::KeyedContainer& c,
                                                                    std::string_view key, Member v);
TELVORA_EXPORT std::optional<platform::dates::Date> readPatternDate(const platform::json::KeyedContainer& c,
                                                                    std::string_view key, Member v,
                                                                    std::string_view pattern);

// The same, searching the member by key.
inline std::optional<std::string> readText(const platform::json::KeyedContainer& c, std::string_view key) {
  return readText(c, key, c.find(key));
}
inline std::optional<platform::dates::Date> readGatewayDate(const platform::json::KeyedContainer& c,
                                                            std::string_view key) {
  return readGatewayDate(c, key, c.find(key));
}

template <typename E>
std::optional<E> readEnumeration(const platform::json::KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  const auto raw = platform::json::exactInteger(*v);
  if (!raw) c.throwTypeMismatch(key, "Int", *v);
  if (auto e = TelvoraEnumFromRawValue<E>(*raw)) return e;
  c.throwDataCorrupted(key, invalidRawValueText(TelvoraEnumTraits<E>::name, *raw));
}

template <typename E>
std::optional<E> readLenientEnumeration(const platform::json::KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (auto raw = platform::json::exactInteger(*v)) {
    if (auto e = TelvoraEnumFromRawValue<E>(*raw)) return e;
  }
  // Second look, as optional text: a number that is no raw value, a boolean or an object fails here.
  if (!v->is_string()) c.throwTypeMismatch(key, "String", *v);
  if (auto raw = decimalTextValue(v->get_ref<const std::string&>())) return TelvoraEnumFromRawValue<E>(*raw);
  return std::nullopt;
}

// A reference: the whole record when the value decodes as one, else the identifier text (kept as the id alone until
// the record is read); when neither, a required reference fails with the error of the text read and an optional one
// stays empty.
template <typename R>
TelvoraRef<R> readReference(const platform::json::KeyedContainer& c, std::string_view key, Member v,
                            Reference rule) {
  if (v != nullptr && v->is_object()) {
    try {
      return c.nestedMember(key, v, [](const platform::json::Decoder& d) { return std::make_shared<R>(d); });
    } catch (const platform::json::DecodingError&) {
      // Dropped: the value is read again as text below.
    }
  }
  if (v != nullptr && v->is_string()) return TelvoraRef<R>::byId(v->get<std::string>());
  if (rule == Reference::optional) return nullptr;
  c.decodeString(key);  // throws key not found, value not found or type mismatch
  return nullptr;
}

template <typename R>
std::shared_ptr<R> readOwned(const platform::json::KeyedContainer& c, std::string_view key, Member v) {
  if (v == nullptr || v->is_null()) return nullptr;
  return c.nestedMember(key, v, [](const platform::json::Decoder& d) { return std::make_shared<R>(d); });
}

// --- writes ---
template <typename V, typename F>
void emitOptional(nlohmann::json& object, std::string_view key, const std::optional<V>& value, Write write, F&& form) {
  if (value) {
    object[std::string(key)] = form(*value);
  } else if (write == Write::always) {
    object[std::string(key)] = nullptr;
  }
}

// --- field factories ---
template <typename T>
Field<T> text(std::string_view key, std::optional<std::string> T::*member, Write write = Write::always) {
  return {key, write, [key, member](T& r, const Container& c, Member v) { r.*member = readText(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](const std::string& s) { return s; });
          }};
}

template <typename T>
Field<T> integer(std::string_view key, std::optional<int64_t> T::*member, Write write = Write::always) {
  return {key, write, [key, member](T& r, const Container& c, Member v) { r.*member = readInteger(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](int64_t i) { return i; });
          }};
}

template <typename T>
Field<T> flag(std::string_view key, std::optional<bool> T::*member, Write write = Write::whenSet) {
  return {key, write, [key, member](T& r, const Container& c, Member v) { r.*member = readFlag(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](bool b) { return b ? 1 : 0; });
          }};
}

// Read as a flag, written as a JSON boolean.
template <typename T>
Field<T> booleanFlag(std::string_view key, std::optional<bool> T::*member, Write write = Write::always) {
  return {key, write, [key, member](T& r, const Container& c, Member v) { r.*member = readFlag(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](bool b) { return b; });
          }};
}

template <typename T, typename E>
Field<T> enumeration(std::string_view key, std::optional<E> T::*member, Write write = Write::whenSet) {
  return {key, write,
          [key, member](T& r, const Container& c, Member v) { r.*member = readEnumeration<E>(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](E e) { return TelvoraEnumRawValue(e); });
          }};
}

template <typename T>
Field<T> lenientInteger(std::string_view key, std::optional<int64_t> T::*member, Write write = Write::always) {
  return {key, write,
          [key, member](T& r, const Container& c, Member v) { r.*member = readLenientInteger(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](int64_t i) { return i; });
          }};
}

template <typename T, typename E>
Field<T> lenientEnumeration(std::string_view key, std::optional<E> T::*member, Write write = Write::whenSet) {
  return {
      key, write,
      [key, member](T& r, const Container& c, Member v) { r.*member = readLenientEnumeration<E>(c, key, v); },
      [key, member, write](const T& r, nlohmann::json& o) {
        emitOptional(o, key, r.*member, write, [](E e) { return TelvoraEnumRawValue(e); });
      }};
}

template <typename T>
Field<T> textOrNumber(std::string_view key, std::optional<std::string> T::*member, Write write = Write::always) {
  return {key, write,
          [key, member](T& r, const Container& c, Member v) { r.*member = readTextOrNumber(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write, [](const std::string& s) { return s; });
          }};
}

template <typename T, typename R>
Field<T> reference(std::string_view key, TelvoraRef<R> T::*member, Reference rule,
                   ReferenceWrite form = ReferenceWrite::idOnly) {
  Field<T> field{key, Write::whenSet,
          [key, member, rule](T& r, const Container& c, Member v) {
            r.*member = readReference<R>(c, key, v, rule);
          },
          [key, member, form](const T& r, nlohmann::json& o) {
            const auto& ref = r.*member;
            if (!ref) return;
            if (const std::string* id = ref.unbuiltId()) {
              o[std::string(key)] = *id;
            } else if (ref->id) {
              o[std::string(key)] = *ref->id;
            } else if (form == ReferenceWrite::wholeWithoutId) {
              TelvoraJSON nested = nlohmann::json::object();
              ref->encode(nested);
              o[std::string(key)] = std::move(nested).release();
            }
          }};
  field.readsAbsent = rule == Reference::required;
  return field;
}

template <typename T, typename R>
Field<T> owned(std::string_view key, std::shared_ptr<R> T::*member, Write write = Write::always) {
  return {key, write,
          [key, member](T& r, const Container& c, Member v) { r.*member = readOwned<R>(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            const auto& ref = r.*member;
            if (ref) {
              TelvoraJSON nested = nlohmann::json::object();
              ref->encode(nested);
              o[std::string(key)] = std::move(nested).release();
            } else if (write == Write::always) {
              o[std::string(key)] = nullptr;
            }
          }};
}

template <typename T>
Field<T> gatewayDate(std::string_view key, std::optional<platform::dates::Date> T::*member,
                     Write write = Write::always) {
  return {key, write,
          [key, member](T& r, const Container& c, Member v) { r.*member = readGatewayDate(c, key, v); },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write,
                         [](platform::dates::Date d) { return TelvoraDateFormatters::uploadText(d); });
          }};
}

template <typename T>
Field<T> patternDate(std::string_view key, std::optional<platform::dates::Date> T::*member, std::string_view pattern,
                     Write write = Write::always) {
  return {key, write,
          [key, member, pattern](T& r, const Container& c, Member v) {
            r.*member = readPatternDate(c, key, v, pattern);
          },
          [key, member, write](const T& r, nlohmann::json& o) {
            emitOptional(o, key, r.*member, write,
                         [](platform::dates::Date d) { return TelvoraDateFormatters::uploadText(d); });
          }};
}

}  // namespace telvora_coding
