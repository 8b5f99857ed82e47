#pragma once
// The root of every gateway record: the identifier, the creation and modification dates, and the logins that
// created and last modified the record. Records are reference types held by std::shared_ptr.
#include "gateway_client/TelvoraExport.h"
#include <memory>
#include <optional>
#include <string>

#include "gateway_client/core/TelvoraJSON.h"
#include "gateway_client/core/TelvoraRef.h"
#include "platform/dates/Date.h"

class TelvoraLogin;

class TELVORA_EXPORT TelvoraBase {
 public:
  std::optional<std::string> id;
  std::optional<platform::dates::Date> created;
  std::optional<platform::dates::Date> modified;
  TelvoraRef<TelvoraLogin> creator;
  TelvoraRef<TelvoraLogin> modifier;

  // A record with all five fields absent.
  TelvoraBase();
  // Decodes the five base keys of one JSON object. Throws platform::json::DecodingError.
  explicit TelvoraBase(const platform::json::Decoder& decoder);
  virtual ~TelvoraBase();

  // Writes the present base fields ("id", "created", "modified", "creator", "modifier"), the logins whole.
  // Records override it to write their own keys only.
  virtual void encode(TelvoraJSON& to) const;

 protected:
  // The base keys, read after a record's own: "id" as optional text, "created" and "modified" through the gateway
  // date strategy, "creator" and "modifier" as required login references (a login object, else its id text).
  void decodeBase(const platform::json::Decoder& decoder);
};
