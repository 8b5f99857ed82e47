#include "gateway_client/core/TelvoraBase.h"

#include "gateway_client/core/TelvoraDateFormatters.h"
#include "gateway_client/model/detail/TelvoraCoding.h"
#include "gateway_client/model/TelvoraLogin.h"

using namespace telvora_coding;

TelvoraBase::TelvoraBase() = default;

TelvoraBase::TelvoraBase(const platform::json::Decoder& decoder) { decodeBase(decoder); }

TelvoraBase::~TelvoraBase() = default;

void TelvoraBase::decodeBase(const platform::json::Decoder& decoder) {
  const auto c = decoder.container();
  id = readText(c, "id");
  created = readGatewayDate(c, "created");
  modified = readGatewayDate(c, "modified");
  creator = readReference<TelvoraLogin>(c, "creator", c.find("creator"), Reference::required);
  modifier = readReference<TelvoraLogin>(c, "modifier", c.find("modifier"), Reference::required);
}

void TelvoraBase::encode(TelvoraJSON& to) const {
  if (!to.is_object()) to = nlohmann::json::object();
  if (id) to["id"] = *id;
  if (created) to["created"] = TelvoraDateFormatters::uploadText(*created);
  if (modified) to["modified"] = TelvoraDateFormatters::uploadText(*modified);
  for (auto [key, login] : {std::pair{"creator", creator.get()}, std::pair{"modifier", modifier.get()}}) {
    if (login == nullptr) continue;
    TelvoraJSON object = nlohmann::json::object();
    login->encode(object);
    to[key] = std::move(object).release();
  }
}
