#include "tools/gateway/GatewaySimulator.h"

#include <algorithm>
#include <sstream>

#include "platform/http/TransportSettings.h"

namespace toolgateway {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {
const std::vector<std::string> kResources = {"/sessions", "/logins",       "/entities",   "/merchants",
                                             "/txns",     "/txnDatas",     "/chargebacks"};

// Which resource a reference field points into, for expansion.
std::optional<std::string> resourceOfField(const std::string& field) {
  static const std::map<std::string, std::string> kFields = {
      {"fortxn", "/txns"},          {"fromtxn", "/txns"}, {"txn", "/txns"},       {"merchant", "/merchants"},
      {"entity", "/entities"},      {"login", "/logins"}, {"creator", "/logins"}, {"modifier", "/logins"},
      {"txnData", "/txnDatas"}};
  auto it = kFields.find(field);
  if (it == kFields.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The text a search compares: strings as they are, numbers in decimal, booleans as 1/0, references by id.
std::optional<std::string> comparable(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return value.dump();
  if (value.is_object() && value.contains("id") && value["id"].is_string()) return value["id"].get<std::string>();
  return std::nullopt;
}

// One search condition "name[function]=value".
struct Condition {
  std::string name, function, value;
};
std::optional<Condition> parseCondition(const std::string& text) {
  const auto open = text.find('[');
  const auto close = text.find("]=", open == std::string::npos ? 0 : open);
  if (open == std::string::npos || open == 0 || close == std::string::npos) return std::nullopt;
  return Condition{text.substr(0, open), text.substr(open + 1, close - open - 1), percentDecode(text.substr(close + 2))};
}

bool matches(const nlohmann::json& record, const std::string& search) {
  if (search.empty()) return true;
  for (const auto& text : split(search, '&')) {
    auto condition = parseCondition(text);
    if (!condition) continue;
    auto field = record.find(condition->name);
    std::optional<std::string> actual = field == record.end() ? std::nullopt : comparable(*field);
    if (condition->function == "equals" || condition->function == "exact") {
      if (!actual || *actual != condition->value) return false;
    } else if (condition->function == "in") {
      auto options = split(condition->value, ',');
      if (!actual || std::find(options.begin(), options.end(), *actual) == options.end()) return false;
    }
  }
  return true;
}

std::map<std::string, std::string> queryItems(const std::string& query, std::vector<std::string>* expansions) {
  std::map<std::string, std::string> items;
  constexpr std::string_view kExpand = "expand[";
  for (const auto& item : split(query, '&')) {
    if (item.empty()) continue;
    if (item.rfind(kExpand, 0) == 0 && item.size() >= kExpand.size() + 2 && item.substr(item.size() - 2) == "[]") {
      // Only the first level is expanded: expand[a][b][] expands a.
      auto close = item.find(']', kExpand.size());
      if (expansions != nullptr && close != std::string::npos)
        expansions->push_back(item.substr(kExpand.size(), close - kExpand.size()));
      continue;
    }
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      items[item] = "";
    } else {
      items[item.substr(0, eq)] = item.substr(eq + 1);
    }
  }
  return items;
}

// References the client's records cannot do without, by resource, with the value filled in when a test leaves
// them out.
void fillRequiredReferences(const std::string& resource, nlohmann::json& record) {
  static const std::map<std::string, std::pair<const char*, const char*>> kRequired = {
      {"/sessions", {"login", "l000000"}},  {"/entities", {"login", "l000000"}},
      {"/merchants", {"entity", "e000000"}}, {"/chargebacks", {"merchant", "m000000"}},
      {"/txnDatas", {"txn", "t000000"}}};
  if (!record.contains("creator")) record["creator"] = "l000000";
  if (!record.contains("modifier")) record["modifier"] = "l000000";
  auto it = kRequired.find(resource);
  if (it != kRequired.end() && !record.contains(it->second.first)) record[it->second.first] = it->second.second;
}

ScriptedReply jsonReply(int status, const std::string& body) { return ScriptedReply::json(status, body); }
}  // namespace

std::string percentDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

GatewaySimulator::GatewaySimulator()
    : server_({kHostName, std::string("test-") + kHostName}) {
  installResourceRoute();
}

GatewaySimulator::~GatewaySimulator() { stop(); }

void GatewaySimulator::installResourceRoute() {
  server_.on("*", "/.*", [this](const RecordedRequest& request) { return handle(request); });
}

void GatewaySimulator::start() {
  server_.start();
  server_.configureHttpClient();
  started_ = true;
}

void GatewaySimulator::stop() {
  server_.stop();
  if (started_) platform::http::resetTransportSettings();
  started_ = false;
}

void GatewaySimulator::addLogin(const std::string& userName, const std::string& password,
                                const std::string& sessionKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  logins_[userName] = Login{password, sessionKey};
}

void GatewaySimulator::requireCredentials(bool on, std::vector<std::string> apiKeys) {
  std::lock_guard<std::mutex> lock(mutex_);
  requireCredentials_ = on;
  apiKeys_ = std::move(apiKeys);
}

std::string GatewaySimulator::nextId(const std::string& resource) {
  // "/txns" -> "t000001" style identifiers, unique across resources.
  return resource.substr(1, 1) + std::to_string(1000000 + ++counter_).substr(1);
}

std::string GatewaySimulator::addRecord(const std::string& resource, nlohmann::json record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!record.contains("id")) record["id"] = nextId(resource);
  fillRequiredReferences(resource, record);
  std::string id = record["id"].is_string() ? record["id"].get<std::string>() : record["id"].dump();
  store_[resource].push_back(std::move(record));
  return id;
}

std::vector<nlohmann::json> GatewaySimulator::records(const std::string& resource) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = store_.find(resource);
  return it == store_.end() ? std::vector<nlohmann::json>{} : it->second;
}

std::optional<nlohmann::json> GatewaySimulator::record(const std::string& resource, const std::string& id) const {
  for (const auto& r : records(resource))
    if (comparable(r.value("id", nlohmann::json())) == id) return r;
  return std::nullopt;
}

void GatewaySimulator::script(const std::string& method, const std::string& pathPattern, ScriptedReply reply) {
  server_.on(method, pathPattern, std::move(reply));
}

void GatewaySimulator::clearScripts() {
  server_.clearRoutes();
  installResourceRoute();
}

std::string GatewaySimulator::envelope(const nlohmann::json& data, const nlohmann::json& errors) {
  nlohmann::json body = {{"response",
                          {{"data", data},
                           {"details", {{"requestID", "r-sim"}, {"totals", nlohmann::json::object()}}},
                           {"errors", nlohmann::json::array()}}}};
  // The gateway writes the top-level list only when it has something to say.
  if (!errors.is_null() && !errors.empty()) body["errors"] = errors;
  return body.dump();
}

std::string GatewaySimulator::errorEnvelope(const std::string& message, int64_t code, int64_t severity) {
  nlohmann::json errors = nlohmann::json::array({{{"code", code}, {"severity", severity}, {"msg", message}}});
  nlohmann::json body = {
      {"response", {{"data", nlohmann::json::array()}, {"errors", errors}}},
      {"errors", errors}};
  return body.dump();
}

bool GatewaySimulator::isAuthorized(const RecordedRequest& request) const {
  if (!requireCredentials_) return true;
  if (auto apiKey = request.header("APIKEY"))
    return std::find(apiKeys_.begin(), apiKeys_.end(), *apiKey) != apiKeys_.end();
  if (auto sessionKey = request.header("SESSIONKEY")) {
    for (const auto& [name, login] : logins_)
      if (login.sessionKey == *sessionKey && !sessionKey->empty()) return true;
  }
  return false;
}

nlohmann::json GatewaySimulator::expanded(nlohmann::json record, const std::vector<std::string>& expansions) const {
  for (const auto& field : expansions) {
    auto it = record.find(field);
    auto resource = resourceOfField(field);
    if (it == record.end() || !it->is_string() || !resource) continue;
    auto found = store_.find(*resource);
    if (found == store_.end()) continue;
    for (const auto& candidate : found->second)
      if (comparable(candidate.value("id", nlohmann::json())) == it->get<std::string>()) *it = candidate;
  }
  return record;
}

ScriptedReply GatewaySimulator::handle(const RecordedRequest& request) {
  const auto slash = request.path.find('/', 1);
  const std::string resource = request.path.substr(0, slash);
  if (std::find(kResources.begin(), kResources.end(), resource) == kResources.end())
    return jsonReply(404, errorEnvelope("Unknown resource", 404));
  const bool hasId = slash != std::string::npos;
  const std::string id = hasId ? percentDecode(request.path.substr(slash + 1)) : std::string();

  if (request.method == "POST" && resource == "/sessions" && !hasId) return openSession(request);

  std::lock_guard<std::mutex> lock(mutex_);
  if (!isAuthorized(request)) return jsonReply(401, errorEnvelope("Invalid credentials", 401));
  auto& records = store_[resource];
  auto byId = [&]() {
    return std::find_if(records.begin(), records.end(),
                        [&](const nlohmann::json& r) { return comparable(r.value("id", nlohmann::json())) == id; });
  };

  if (request.method == "GET" && !hasId) return list(resource, request);
  if (request.method == "GET") {
    auto it = byId();
    if (it == records.end()) return jsonReply(404, errorEnvelope("No such record", 404));
    std::vector<std::string> expansions;
    queryItems(request.query, &expansions);
    return jsonReply(200, envelope(nlohmann::json::array({expanded(*it, expansions)})));
  }
  if (request.method == "POST" && !hasId) return create(resource, request);
  if (request.method == "PUT" && hasId) {
    auto it = byId();
    if (it == records.end()) return jsonReply(404, errorEnvelope("No such record", 404));
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return jsonReply(400, errorEnvelope("Body is not a JSON object", 400));
    for (auto field = body.begin(); field != body.end(); ++field)
      if (field.key() != "id") (*it)[field.key()] = field.value();
    return jsonReply(200, envelope(nlohmann::json::array({*it})));
  }
  if (request.method == "DELETE" && hasId) {
    auto it = byId();
    if (it == records.end()) return jsonReply(404, errorEnvelope("No such record", 404));
    nlohmann::json removed = *it;
    records.erase(it);
    return jsonReply(200, envelope(nlohmann::json::array({removed})));
  }
  return jsonReply(405, errorEnvelope("Method not allowed", 405));
}

ScriptedReply GatewaySimulator::list(const std::string& resource, const RecordedRequest& request) {
  std::vector<std::string> expansions;
  auto items = queryItems(request.query, &expansions);
  std::string search = request.header("SEARCH").value_or("");
  std::vector<nlohmann::json> found;
  for (const auto& r : store_[resource])
    if (matches(r, search)) found.push_back(r);

  int64_t limit = static_cast<int64_t>(found.size() == 0 ? 1 : found.size());
  int64_t pageNumber = 1;
  if (auto it = items.find("page[limit]"); it != items.end()) limit = std::max<int64_t>(1, std::atoll(it->second.c_str()));
  if (auto it = items.find("page[number]"); it != items.end()) pageNumber = std::max<int64_t>(1, std::atoll(it->second.c_str()));
  const int64_t total = static_cast<int64_t>(found.size());
  const int64_t last = std::max<int64_t>(1, (total + limit - 1) / limit);
  nlohmann::json data = nlohmann::json::array();
  for (int64_t i = (pageNumber - 1) * limit; i < std::min(total, pageNumber * limit); ++i)
    data.push_back(expanded(found[static_cast<size_t>(i)], expansions));

  nlohmann::json body = {{"response",
                          {{"data", data},
                           {"details",
                            {{"requestID", "r-sim"},
                             {"totals", {{"count", total}}},
                             {"page", {{"current", pageNumber}, {"last", last}}}}},
                           {"errors", nlohmann::json::array()}}}};
  return jsonReply(200, body.dump());
}

ScriptedReply GatewaySimulator::create(const std::string& resource, const RecordedRequest& request) {
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return jsonReply(400, errorEnvelope("Body is not a JSON object", 400));
  nlohmann::json record;
  for (auto field = body.begin(); field != body.end(); ++field)
    if (!field.value().is_null()) record[field.key()] = field.value();
  record["id"] = nextId(resource);
  record.erase("creator");
  record.erase("modifier");
  fillRequiredReferences(resource, record);
  if (resource == "/txns") {
    const auto typeField = record.find("type");
    const int64_t type =
        typeField != record.end() && typeField->is_number_integer() ? typeField->get<int64_t>() : 0;
    const int64_t total = record.contains("total") && record["total"].is_number_integer() ? record["total"].get<int64_t>() : 0;
    if (type == 5 || type == 8) {
      // A refund waits for the next batch.
      record["status"] = 0;
      record["refunded"] = total;
    } else {
      record["status"] = 1;
      record["approved"] = total;
      record["authorization"] = "A" + record["id"].get<std::string>();
    }
    // Card data never comes back.
    if (record.contains("payment") && record["payment"].is_object()) {
      auto& payment = record["payment"];
      for (const char* secret : {"track", "emv", "ksn", "cvv", "number"}) payment.erase(secret);
    }
  }
  store_[resource].push_back(record);
  return jsonReply(200, envelope(nlohmann::json::array({record})));
}

ScriptedReply GatewaySimulator::openSession(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto user = request.header("USERNAME");
  auto password = request.header("PASSWORD");
  auto it = user ? logins_.find(*user) : logins_.end();
  if (it == logins_.end() || !password || *password != it->second.password)
    return jsonReply(401, errorEnvelope("Invalid username or password", 401));
  nlohmann::json session = {{"id", nextId("/sessions")},
                            {"login", "l000000"},
                            {"key", it->second.sessionKey},
                            {"creator", "l000000"},
                            {"modifier", "l000000"}};
  store_["/sessions"].push_back(session);
  return jsonReply(200, envelope(nlohmann::json::array({session})));
}

}  // namespace toolgateway
