#pragma once
// What the local HTTPS server does with a request that matched a route: answer, answer late, never answer, or drop
// the connection.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/server/RecordedRequest.h"

namespace testsupport {

struct ScriptedReply {
  enum class Action {
    Respond,  // send status, headers and body, then close the connection
    Stall,    // read the request, then send nothing until the client gives up or the server stops
    Close,    // read the request, then close the connection without a reply
    Reset,    // read the request, then abort the connection (TCP reset)
    Cut,      // read the request, send `wire` as it stands, then end the connection as a lost network does:
              // without TLS close_notify (or, with `closeNotify`, after one), so the reply stops where `wire` ends
  };

  Action action = Action::Respond;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length and Connection are added when absent
  std::string body;
  std::chrono::milliseconds delay{0};  // real time before the action, cut short when the server stops
  std::string wire;                     // Cut: the raw bytes sent before the connection ends
  bool closeNotify = false;             // Cut: end the TLS session properly first

  static ScriptedReply json(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
  }
  static ScriptedReply text(int status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
  }
  static ScriptedReply stall() {
    ScriptedReply r;
    r.action = Action::Stall;
    return r;
  }
  static ScriptedReply close() {
    ScriptedReply r;
    r.action = Action::Close;
    return r;
  }
  static ScriptedReply reset() {
    ScriptedReply r;
    r.action = Action::Reset;
    return r;
  }
  // A reply that stops after these raw bytes (a status line, part of the headers, headers and part of a body).
  static ScriptedReply cut(std::string wire, bool closeNotify = false) {
    ScriptedReply r;
    r.action = Action::Cut;
    r.wire = std::move(wire);
    r.closeNotify = closeNotify;
    return r;
  }
  ScriptedReply& after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  ScriptedReply& withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// Computes a reply from the request; runs on the server's connection thread.
using ReplyHandler = std::function<ScriptedReply(const RecordedRequest&)>;

}  // namespace testsupport
