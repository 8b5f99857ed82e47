/*
 * Turns one host frame into a timed list of reader frames, using a table that maps a command
 * identifier to a reply and its follow-up events. respondToFrame parses the frame, logs the
 * command and builds its answer from the matching step; cardRead fills such a table with fixed
 * data. Steps are found by identifier alone and no position is kept, so a repeated command gets
 * the same frames again and the host sets the order. One mutex guards both the table and the log.
 */
#include "tools/halvek/emv/ZazEvezovEmvFlowScript.h"

#include <mutex>

namespace halvek_sim {

using platform::Bytes;
using R = ZazEvezovReaderResponder;

namespace {
Bytes join(std::initializer_list<Bytes> items) {
  Bytes out;
  for (const Bytes& b : items) out.insert(out.end(), b.begin(), b.end());
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

// The new object starts with its own fresh mutex. The source's mutex is held while its table and
// log are taken.
ZazEvezovEmvFlowScript::ZazEvezovEmvFlowScript(ZazEvezovEmvFlowScript&& other) noexcept {
  std::lock_guard g(other.m_);
  steps_ = std::move(other.steps_);
  received_ = std::move(other.received_);
}

void ZazEvezovEmvFlowScript::on(const std::string& commandId, Step step) {
  std::lock_guard g(m_);
  steps_[commandId] = std::move(step);
}

std::vector<ZazEvezovEmvFlowScript::Outgoing> ZazEvezovEmvFlowScript::respondToFrame(const Bytes& frame) {
  const auto request = R::parseFrame(frame);
  if (!request || request->isChannelAck) return {};
  std::lock_guard g(m_);
  // Logged before the lookup, so commands without a step still show up in received().
  received_.push_back(*request);
  auto it = steps_.find(request->commandId);
  if (it == steps_.end()) return {};
  std::vector<Outgoing> out;
  // Delays add up from frame to frame: for "8200" in cardRead they are 20, 50 and 2000 ms, so the
  // last event is due 2070 ms after the start.
  out.push_back({R::c11Frame(0, 0, 0, R::payload(R::replyIdFor(request->commandId), it->second.replyTlv)),
                 std::chrono::milliseconds(20)});
  for (const Event& e : it->second.events) out.push_back({R::c11Frame(0, 0, 0, R::payload(e.commandId, e.tlv)), e.after});
  return out;
}

std::vector<ZazEvezovRequest> ZazEvezovEmvFlowScript::received() const {
  std::lock_guard g(m_);
  return received_;
}

ZazEvezovEmvFlowScript ZazEvezovEmvFlowScript::cardRead() {
  ZazEvezovEmvFlowScript s;
  const Bytes ok = R::tlvHex("DE", "00");
  Bytes labels = text("VISA CREDIT");
  // The zero byte separates the two labels inside the single DF27 value; none follows the last
  // label.
  labels.push_back(0);
  const Bytes mc = text("MASTERCARD");
  labels.insert(labels.end(), mc.begin(), mc.end());
  s.on("8200", {ok,
                {{"0101", R::tlvHex("DF0E", "03")},
                 {"020A", R::tlv("DF27", labels), std::chrono::milliseconds(2000)}}});
  s.on("820C", {ok, {{"0212", R::tlvHex("DF8205", "00")}}});
  s.on("8214", {ok,
                {{"0210", join({R::tlvHex("DF51", "00"), R::tlvHex("CE", "0123456789ABCDEF"),
                                R::tlvHex("DF05", "FFFF9876543210E00001")})},
                 {"0248", R::tlvHex("DF3B", "5A0841111111111111119F02060000000012509F2701809F26081122334455667788"),
                  std::chrono::milliseconds(500)}}});
  s.on("8218", {ok, {{"0228", {}}}});
  s.on("822A", {ok, {{"0226", join({R::tlvHex("DF2A", "00"), R::tlvHex("DF8221", "01")})}}});
  return s;
}

void ZazEvezovEmvFlowScript::clearReceived() {
  std::lock_guard g(m_);
  received_.clear();
}

}  // namespace halvek_sim
