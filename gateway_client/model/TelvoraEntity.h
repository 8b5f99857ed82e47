/*
 * Declares the business entity record and the integer enumeration for its legal form. The traits
 * specialisation lists the enumeration's cases, which lets TelvoraEnumFromRawValue turn a raw
 * number into a case. The record holds its plain values as optionals, so an absent field stays
 * distinct from an empty text, 0 or false.
 */
#pragma once
// The legal business entity behind merchants, accounts and funds.
#include "gateway_client/TelvoraExport.h"
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/core/TelvoraBase.h"
#include "gateway_client/core/TelvoraRef.h"
#include "gateway_client/core/TelvoraResource.h"
#include "gateway_client/model/TelvoraEnum.h"
#include "gateway_client/model/TelvoraLogin.h"
#include "platform/dates/Date.h"
#include "gateway_client/core/TelvoraJSON.h"

// The numbers are the raw values exchanged in JSON, so existing ones must keep their meaning and
// order changes must not renumber them.
enum class TelvoraEntityType : int {
  soleProprietor = 0,
  corporation = 1,
  limitedLiabilityCompany = 2,
  partnership = 3,
  association = 4,
  nonProfitOrganization = 5,
  governmentOrganization = 6,
};

template <>
struct TelvoraEnumTraits<TelvoraEntityType> {
  static constexpr std::string_view name = "TelvoraEntityType";
  // Must list every enumerator: the lookup searches only this array, so a case missing here would
  // be unknown when read. Raw value 5 gives nonProfitOrganization; 7 matches nothing and gives
  // nullopt. The array's length follows from the list.
  static constexpr std::array cases{TelvoraEntityType::soleProprietor,
                                    TelvoraEntityType::corporation,
                                    TelvoraEntityType::limitedLiabilityCompany,
                                    TelvoraEntityType::partnership,
                                    TelvoraEntityType::association,
                                    TelvoraEntityType::nonProfitOrganization,
                                    TelvoraEntityType::governmentOrganization};
};

class TELVORA_EXPORT TelvoraEntity : public TelvoraBase, public TelvoraResource {
 public:
  using Model = TelvoraEntity;
  static constexpr std::string_view kMethodPath = "/entities";

  // Refers to a login record, whose full type comes from the included header.
  TelvoraRef<TelvoraLogin> login;
  std::optional<std::string> ipCreated;
  std::optional<std::string> ipModified;
  std::optional<std::string> clientIp;
  std::optional<std::string> parameter;
  std::optional<std::string> name;
  std::optional<std::string> address1;
  std::optional<std::string> address2;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> zip;
  std::optional<std::string> country;
  std::optional<std::string> phone;
  std::optional<std::string> fax;
  std::optional<std::string> email;
  std::optional<std::string> website;
  std::optional<std::string> ein;
  // Text here, unlike the integer member of the same name in TelvoraMerchant.
  std::optional<std::string> tcVersion;
  std::optional<std::string> tcAcceptIp;
  std::optional<std::string> currency;
  std::optional<std::string> custom;
  std::optional<std::string> tcIp;
  std::optional<int64_t> timezone;
  // Kept as the raw whole number, with no conversion to a Date as for tcDate.
  std::optional<int64_t> tcAcceptDate;
  std::optional<TelvoraEntityType> type;
  std::optional<::platform::dates::Date> tcDate;
  // Three states: absent, false and true. Testing the optional itself tells only whether a value
  // is present, so read the inner value as well.
  std::optional<bool> inactive;
  std::optional<bool> frozen;

  // An empty record: every field absent.
  TelvoraEntity();
  // A record with only its identifier set (how a reference given as text is read).
  explicit TelvoraEntity(std::string id);
  // Decodes one JSON object of a reply. Throws ::platform::json::DecodingError.
  explicit TelvoraEntity(const ::platform::json::Decoder& decoder);
  ~TelvoraEntity() override;

  // The view points at a static constant, so it stays valid after the record is gone.
  std::string_view methodPath() const override { return kMethodPath; }
  // Writes the record's own keys only, never the base keys.
  void encode(TelvoraJSON& to) const override;
};
