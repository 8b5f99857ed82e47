/*
 * Answers HTTP requests from an in-memory store that maps a resource path to its JSON records. A
 * catch-all route leads to handle(), which splits the path into resource and id, checks
 * credentials, then reads or edits the store itself or passes the request on to list, create or
 * openSession. Tests fill and read the same store directly, so one mutex guards the store, the
 * logins, the API keys, the clock and the id counter. The public methods, handle() and
 * openSession() take that mutex; the other private helpers that touch this state expect it to be
 * held already. Replies are built as envelope text around copies of records.
 */
#include "tools/gateway/GatewaySimulator.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/http/TransportSettings.h"
#include "platform/json/Json.h"
#include "tools/gateway/GatewaySearch.h"

namespace toolgateway {

using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {
// handle() compares the first path segment, leading slash included, with these names and answers
// 404 for anything else. addRecord() does not consult the list.
const std::vector<std::string> kResources = {"/sessions", "/logins",       "/entities",   "/merchants",
                                             "/txns",     "/txnDatas",     "/chargebacks"};

// Which resource a reference field points into, for expansion.
std::optional<std::string> resourceOfField(const std::string& field) {
  // Several fields can lead to the same resource. A field missing here gives nullopt, and
  // expanded() then leaves the reference as it is.
  static const std::map<std::string, std::string> kFields = {
      {"fortxn", "/txns"},          {"fromtxn", "/txns"}, {"txn", "/txns"},       {"merchant", "/merchants"},
      {"entity", "/entities"},      {"login", "/logins"}, {"creator", "/logins"}, {"modifier", "/logins"},
      {"txnData", "/txnDatas"}};
  auto it = kFields.find(field);
  if (it == kFields.end()) return std::nullopt;
  return it->second;
}

// Empty pieces between separators are kept, but a trailing separator adds none: "a&&b" gives "a",
// "", "b", while "a&" gives just "a". Empty text gives an empty list.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Names and values are not decoded here, so list() finds page[number] only if the brackets stand
// literally in the query. When a name repeats, the last value wins. Pass a null expansions to drop
// the expand items.
std::map<std::string, std::string> queryItems(const std::string& query, std::vector<std::string>* expansions) {
  std::map<std::string, std::string> items;
  constexpr std::string_view kExpand = "expand[";
  for (const auto& item : split(query, '&')) {
    if (item.empty()) continue;
    // The size test asks for at least 9 characters, so "expand[]" (8) falls through and becomes a
    // plain item. For "expand[a][]" the first ']' is at index 8, and the characters from index 7
    // up to it give "a".
    if (item.rfind(kExpand, 0) == 0 && item.size() >= kExpand.size() + 2 && item.substr(item.size() - 2) == "[]") {
      // Only the first level is expanded: expand[a][b][] expands a.
      auto close = item.find(']', kExpand.size());
      if (expansions != nullptr && close != std::string::npos)
        expansions->push_back(item.substr(kExpand.size(), close - kExpand.size()));
      continue;
    }
    // Splitting at the first '=' lets a value contain further ones. An item with no '=' is stored
    // with an empty value, which list() treats as present, unlike a missing item.
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      items[item] = "";
    } else {
      items[item.substr(0, eq)] = item.substr(eq + 1);
    }
  }
  return items;
}

ScriptedReply jsonReply(int status, const std::string& body) { return ScriptedReply::json(status, body); }
}  // namespace

// Decodes in a single pass: "%41" becomes 4 * 16 + 1 = 65, 'A', and "%2541" becomes "%41", because
// the decoded '%' is not looked at again. An escape cut off by the end of the text is copied
// literally, and '+' stays '+'.
std::string percentDecode(const std::string& text) {
  // Returns -1 for a character that is no hex digit; digits give 0 to 15.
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
  // The system login: its own parent, creator and modifier.
  const std::string now = nowText();
  // Stored directly instead of through addLogin(), so logins_ has no entry for it and
  // openSession() cannot log in as this record.
  store_["/logins"].push_back({{"id", kSystemLoginId},
                               {"login", kSystemLoginId},
                               {"username", "system"},
                               {"created", now},
                               {"modified", now},
                               {"creator", kSystemLoginId},
                               {"modifier", kSystemLoginId}});
}

// Stops the server while the store and the mutex still exist. Members are destroyed in reverse
// order, so server_, declared first, would outlive the state its handler uses.
GatewaySimulator::~GatewaySimulator() { stop(); }

// The handler captures this, which is why the object must stay in place while the server runs.
void GatewaySimulator::installResourceRoute() {
  server_.on("*", "/.*", [this](const RecordedRequest& request) { return handle(request); });
}

void GatewaySimulator::start() {
  server_.start();
  server_.configureHttpClient();
  // Set last, so that stop() resets the HTTP client's settings only after both calls above have
  // succeeded.
  started_ = true;
}

// May be called repeatedly, as happens when the destructor follows an explicit stop. The flag
// keeps a simulator that was never started from resetting transport settings it did not change.
void GatewaySimulator::stop() {
  server_.stop();
  if (started_) platform::http::resetTransportSettings();
  started_ = false;
}

// The password and session key go into logins_, not into the record, so reading /logins does not
// return them. Adding the same user name again appends a second record and points logins_ at the
// new one; the earlier record stays in the store.
void GatewaySimulator::addLogin(const std::string& userName, const std::string& password,
                                const std::string& sessionKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string loginId = nextId("/logins");
  const std::string now = nowText();
  store_["/logins"].push_back({{"id", loginId},
                               {"login", kSystemLoginId},
                               {"username", userName},
                               {"lastLogin", nullptr},
                               {"created", now},
                               {"modified", now},
                               {"creator", kSystemLoginId},
                               {"modifier", kSystemLoginId}});
  logins_[userName] = Login{password, sessionKey, loginId};
}

std::optional<std::string> GatewaySimulator::loginIdOf(const std::string& userName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = logins_.find(userName);
  if (it == logins_.end()) return std::nullopt;
  return it->second.loginId;
}

// Freezes the clock at this instant until the next call. Records already stored keep their dates.
void GatewaySimulator::setNow(std::chrono::system_clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

std::string GatewaySimulator::dateText(std::chrono::system_clock::time_point time, int fractionDigits) {
  using namespace std::chrono;
  // floor rounds towards the past, so times before 1970 work too: one second before the epoch
  // falls on day 1969-12-31 with a clock of 23:59:59, where truncation would give a negative time
  // of day.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day ymd(day);
  const hh_mm_ss<microseconds> clock(micros - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  std::string out(text);
  fractionDigits = std::clamp(fractionDigits, 0, 4);
  if (fractionDigits > 0) {
    char fraction[16];
    // The padding to six digits makes a prefix a correct fraction: 5000 microseconds print as
    // "005000", and four digits of that give ".0050". Digits are cut, not rounded.
    std::snprintf(fraction, sizeof fraction, "%06ld", static_cast<long>(clock.subseconds().count()));
    out += "." + std::string(fraction, static_cast<size_t>(fractionDigits));
  }
  return out;
}

// Reads now_ without locking; callers hold mutex_, except the constructor, which runs before the
// object is shared.
std::string GatewaySimulator::nowText() const {
  return dateText(now_.value_or(std::chrono::system_clock::now()));
}

// Replaces the earlier key list, so a call without keys leaves session keys as the way in when the
// check is on.
void GatewaySimulator::requireCredentials(bool on, std::vector<std::string> apiKeys) {
  std::lock_guard<std::mutex> lock(mutex_);
  requireCredentials_ = on;
  apiKeys_ = std::move(apiKeys);
}

// The first call gives 1000000 + 1 = "1000001", whose leading 1 is dropped to leave "000001".
// Counting from 1 keeps "l000000" for the system login. "/txns" and "/txnDatas" share the letter
// 't', so the common counter is what keeps their ids apart. The padding holds for counters up to
// 999999. The caller must hold mutex_.
std::string GatewaySimulator::nextId(const std::string& resource) {
  // "/txns" -> "t000001" style identifiers, unique across resources.
  return resource.substr(1, 1) + std::to_string(1000000 + ++counter_).substr(1);
}

std::string GatewaySimulator::addRecord(const std::string& resource, nlohmann::json record, Stamp stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stamp == Stamp::gateway) {
    // A key that holds null counts as present here and below, so an explicit null is kept and not
    // stamped. Duplicate ids are not checked; lookups return the first match.
    if (!record.contains("id")) record["id"] = nextId(resource);
    const std::string now = nowText();
    for (const char* date : {"created", "modified"})
      if (!record.contains(date)) record[date] = now;
    for (const char* login : {"creator", "modifier"})
      if (!record.contains(login)) record[login] = kSystemLoginId;
  }
  // The id is read before the record is moved into the store, as the moved-from value can no
  // longer supply it.
  const auto id = record.is_object() && record.contains("id") ? searchableText(record["id"]) : std::nullopt;
  store_[resource].push_back(std::move(record));
  return id.value_or("");
}

// Returns a copy made under the lock, so callers can walk it while requests change the store.
std::vector<nlohmann::json> GatewaySimulator::records(const std::string& resource) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = store_.find(resource);
  return it == store_.end() ? std::vector<nlohmann::json>{} : it->second;
}

// Clearing "/logins" leaves logins_ alone, so users can still open sessions afterwards.
void GatewaySimulator::clearRecords(const std::string& resource) {
  std::lock_guard<std::mutex> lock(mutex_);
  store_.erase(resource);
}

// Takes no lock itself, because records() does and std::mutex must not be locked twice by one
// thread.
std::optional<nlohmann::json> GatewaySimulator::record(const std::string& resource, const std::string& id) const {
  for (const auto& r : records(resource))
    if (searchableText(r.value("id", nlohmann::json())) == id) return r;
  return std::nullopt;
}

void GatewaySimulator::script(const std::string& method, const std::string& pathPattern, ScriptedReply reply) {
  server_.on(method, pathPattern, std::move(reply));
}

// Clearing the routes also removes the catch-all route, which has to be put back or the resources
// would no longer answer. Stored records are not affected.
void GatewaySimulator::clearScripts() {
  server_.clearRoutes();
  installResourceRoute();
}

// Errors passed in appear only in the top-level list; the one inside "response" stays empty.
// errorEnvelope() fills both.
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

// An APIKEY header takes precedence, so a request with both headers acts as the system login. So
// does an unknown or empty session key: this method picks an identity and refuses nothing.
std::string GatewaySimulator::actingLoginId(const RecordedRequest& request) const {
  if (auto sessionKey = request.header("SESSIONKEY"); sessionKey && !request.header("APIKEY")) {
    for (const auto& [name, login] : logins_)
      if (!sessionKey->empty() && login.sessionKey == *sessionKey) return login.loginId;
  }
  return kSystemLoginId;
}

bool GatewaySimulator::isAuthorized(const RecordedRequest& request) const {
  if (!requireCredentials_) return true;
  // An APIKEY header decides alone: if it is unknown, the request is refused even with a valid
  // SESSIONKEY beside it.
  if (auto apiKey = request.header("APIKEY"))
    return std::find(apiKeys_.begin(), apiKeys_.end(), *apiKey) != apiKeys_.end();
  if (auto sessionKey = request.header("SESSIONKEY")) {
    for (const auto& [name, login] : logins_)
      if (login.sessionKey == *sessionKey && !sessionKey->empty()) return true;
  }
  return false;
}

// Works on its own copy, so the stored record keeps the plain id. {"txn":"t000001"} becomes
// {"txn":{"id":"t000001",...}}, and references inside the inserted record stay ids. A reference
// that names no stored record is left unchanged. A field asked for twice is expanded once, since
// it is no longer a string the second time.
nlohmann::json GatewaySimulator::expanded(nlohmann::json record, const std::vector<std::string>& expansions) const {
  for (const auto& field : expansions) {
    auto it = record.find(field);
    auto resource = resourceOfField(field);
    if (it == record.end() || !it->is_string() || !resource) continue;
    auto found = store_.find(*resource);
    if (found == store_.end()) continue;
    const std::string id = it->get<std::string>();
    for (const auto& candidate : found->second) {
      if (searchableText(candidate.value("id", nlohmann::json())) == id) {
        *it = candidate;
        break;
      }
    }
  }
  return record;
}

ScriptedReply GatewaySimulator::handle(const RecordedRequest& request) {
  // The search starts at 1 to skip the leading slash: "/txns/t000001" splits at 5 into "/txns" and
  // "t000001". "/txns/" counts as having an id, an empty one, so it is not a list request.
  const auto slash = request.path.find('/', 1);
  const std::string resource = request.path.substr(0, slash);
  if (std::find(kResources.begin(), kResources.end(), resource) == kResources.end())
    return jsonReply(404, errorEnvelope("Unknown resource", 404));
  const bool hasId = slash != std::string::npos;
  const std::string id = hasId ? percentDecode(request.path.substr(slash + 1)) : std::string();

  // Must come before the lock, because openSession() locks the same mutex. It also skips
  // isAuthorized(), as a client has no session key yet when it logs in.
  if (request.method == "POST" && resource == "/sessions" && !hasId) return openSession(request);

  std::lock_guard<std::mutex> lock(mutex_);
  if (!isAuthorized(request)) return jsonReply(401, errorEnvelope("Invalid credentials", 401));
  auto& records = store_[resource];
  // Ids are compared as text, so a record stored with the number 12 as its id is found under
  // "/12". The first match wins.
  auto byId = [&]() {
    return std::find_if(records.begin(), records.end(),
                        [&](const nlohmann::json& r) { return searchableText(r.value("id", nlohmann::json())) == id; });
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
    // A body that does not parse becomes null, so the single object test below refuses it together
    // with arrays and plain values.
    const auto body = platform::json::tryParse(request.body).value_or(nullptr);
    if (!body.is_object()) return jsonReply(400, errorEnvelope("Body is not a JSON object", 400));
    // The merge is shallow: a nested object replaces the old one whole, and a null is stored as
    // null instead of removing the field. The id cannot be changed. The modification stamps are
    // written after the loop, so they override any sent in the body.
    for (auto field = body.begin(); field != body.end(); ++field)
      if (field.key() != "id") (*it)[field.key()] = field.value();
    (*it)["modified"] = nowText();
    (*it)["modifier"] = actingLoginId(request);
    return jsonReply(200, envelope(nlohmann::json::array({*it})));
  }
  if (request.method == "DELETE" && hasId) {
    auto it = byId();
    if (it == records.end()) return jsonReply(404, errorEnvelope("No such record", 404));
    // Copied first, because erase() invalidates the iterator and the reply still needs the record.
    nlohmann::json removed = *it;
    records.erase(it);
    return jsonReply(200, envelope(nlohmann::json::array({removed})));
  }
  // Reached by combinations such as POST with an id, or PUT and DELETE without one.
  return jsonReply(405, errorEnvelope("Method not allowed", 405));
}

ScriptedReply GatewaySimulator::list(const std::string& resource, const RecordedRequest& request) {
  std::vector<std::string> expansions;
  auto items = queryItems(request.query, &expansions);
  const auto search = GatewaySearch::parse(request.header("SEARCH").value_or(""));
  if (!search) return jsonReply(400, errorEnvelope(search.error, 400));
  // Keeps a missing parameter (nullopt) apart from one sent empty (""), and leaves the judgement
  // to GatewayPage::parse().
  auto item = [&](const char* name) -> std::optional<std::string> {
    auto it = items.find(name);
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  std::string pageError;
  const auto page = GatewayPage::parse(item("page[number]"), item("page[limit]"), &pageError);
  if (!page) return jsonReply(400, errorEnvelope(pageError, 400));

  // Filtering and sorting come before paging, so the totals count the matches and not the page:
  // with 25 matches and page[limit]=10, "count" is 25 on each page.
  const std::vector<nlohmann::json> found = search->apply(store_[resource]);
  const auto [begin, end] = page->slice(found.size());
  nlohmann::json data = nlohmann::json::array();
  // Expansion comes last, so search terms see references as ids, and just the records on this page
  // are expanded.
  for (size_t i = begin; i < end; ++i) data.push_back(expanded(found[i], expansions));

  nlohmann::json details = {{"requestID", "r-sim"},
                            {"totals", {{"count", found.size()}}},
                            {"page", {{"current", page->number}, {"last", page->last(found.size())}}}};
  if (page->limit) details["page"]["limit"] = *page->limit;
  nlohmann::json body = {{"response", {{"data", data}, {"details", details}, {"errors", nlohmann::json::array()}}}};
  return jsonReply(200, body.dump());
}

ScriptedReply GatewaySimulator::create(const std::string& resource, const RecordedRequest& request) {
  // The whole body must be one JSON object, as the gateway reads it.
  const auto body = platform::json::tryParse(request.body).value_or(nullptr);
  if (!body.is_object()) return jsonReply(400, errorEnvelope("Body is not a JSON object", 400));
  // The body as sent, explicit nulls included, with what the gateway stamps on every record it creates.
  nlohmann::json record = body;
  // Overwrites an id sent in the body, as the lines below do with dates and logins; addRecord()
  // keeps such values instead.
  record["id"] = nextId(resource);
  const std::string now = nowText();
  record["created"] = now;
  record["modified"] = now;
  record["creator"] = actingLoginId(request);
  record["modifier"] = record["creator"];
  if (resource == "/txns") {
    // A missing type, or one sent as text such as "5", counts as 0 and takes the approval branch
    // below. The total is read the same way, with 0 as its fallback.
    const auto typeField = record.find("type");
    const int64_t type =
        typeField != record.end() && typeField->is_number_integer() ? typeField->get<int64_t>() : 0;
    const int64_t total = record.contains("total") && record["total"].is_number_integer() ? record["total"].get<int64_t>() : 0;
    // {"type":5,"total":1000} is stored with status 0 and refunded 1000. With type 1 it gets
    // status 1, approved 1000 and, for id "t000001", the authorization "At000001".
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
      // A reference into record, so the keys are gone before the record is stored and returned.
      // Erasing an absent key does nothing.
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
  // A missing USERNAME header ends up as an unknown user, so a missing name, a wrong name and a
  // wrong password share one 401 reply.
  auto it = user ? logins_.find(*user) : logins_.end();
  if (it == logins_.end() || !password || *password != it->second.password)
    return jsonReply(401, errorEnvelope("Invalid username or password", 401));
  const std::string& loginId = it->second.loginId;
  const std::string now = nowText();
  // The key is the fixed one given to addLogin(), so repeated log-ins return the same key while
  // each adds a session record. isAuthorized() reads logins_, not these records.
  nlohmann::json session = {{"id", nextId("/sessions")}, {"login", loginId},    {"key", it->second.sessionKey},
                            {"created", now},            {"modified", now},     {"creator", loginId},
                            {"modifier", loginId}};
  store_["/sessions"].push_back(session);
  for (auto& login : store_["/logins"]) {
    if (searchableText(login.value("id", nlohmann::json())) != loginId) continue;
    // Cuts the fraction off: "2024-05-01 10:20:30.1234" becomes "2024-05-01 10:20:30", while
    // "modified" keeps all four digits.
    login["lastLogin"] = now.substr(0, now.find('.'));  // "yyyy-MM-dd HH:mm:ss"
    login["modified"] = now;
  }
  return jsonReply(200, envelope(nlohmann::json::array({session})));
}

}  // namespace toolgateway
