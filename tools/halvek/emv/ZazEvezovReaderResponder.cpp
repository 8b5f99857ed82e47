/*
 * Decodes host frames into requests, chooses an action for each request and encodes that action as
 * channel frames. respondToFrame joins split commands and passes complete ones to respond, which
 * logs them and consults the handler, then the script, then the device information, and falls back
 * to a success reply. The static parsers and builders mirror each other and keep no state. Script
 * queues, the log and the blocks gathered so far belong to the object and change as frames arrive,
 * so the answer to a frame can depend on earlier ones.
 */
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

#include <cstdio>

#include "drivers/halvek/sdk/channel/protocol/CH3_Crc.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_HexText.h"
#include "platform/Hex.h"
#include "drivers/halvek/sdk/channel/protocol/CH3_TlvCodec.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_FormatProtocol.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController.h"

namespace halvek_sim {

using platform::Bytes;
using platform::Dictionary;

ZazEvezovAction ZazEvezovAction::reply(Bytes tlv, uint8_t status) {
  ZazEvezovAction a;
  a.kind = Kind::Reply;
  a.tlv = std::move(tlv);
  a.replyStatus = status;
  return a;
}

ZazEvezovAction ZazEvezovAction::nack(int status) {
  ZazEvezovAction a;
  a.kind = Kind::Nack;
  a.nackStatus = status;
  return a;
}

ZazEvezovAction ZazEvezovAction::silence() {
  ZazEvezovAction a;
  a.kind = Kind::Silence;
  return a;
}

ZazEvezovAction ZazEvezovAction::blocks(Bytes tlv, std::size_t blockSize, std::vector<int> order) {
  ZazEvezovAction a;
  a.kind = Kind::Blocks;
  a.tlv = std::move(tlv);
  // The block count is found by dividing by this size, so zero is raised to one.
  a.blockSize = blockSize == 0 ? 1 : blockSize;
  a.blockOrder = std::move(order);
  return a;
}

bool ZazEvezovReaderResponder::isHostAcknowledgement(const std::string& commandId) {
  using drennik::ZazEvezov3_FormatProtocol;
  // Works backwards: takes the number of the command and searches the enum range for a received
  // command whose acknowledgement has that number. Zero counts as no command and ends the search
  // early, so it cannot match a received command that yields zero as well.
  const int cmd = ZazEvezov3_FormatProtocol::getCommandNameByCommandID(commandId, 0);
  if (cmd == 0) return false;
  for (int received = ZazEvezov3_FormatProtocol::kMinCmdEnum; received <= ZazEvezov3_FormatProtocol::kMaxCmdEnum;
       ++received) {
    if (drennik::ZazEvezov3_MainController::getResponseAckEnum(received) == cmd) return true;
  }
  return false;
}

std::string ZazEvezovReaderResponder::replyIdFor(const std::string& requestId) {
  const Bytes id = drennik::CH3_hexToBytes(requestId);
  // An identifier that is not two bytes long comes back unchanged; respond relies on its own rule
  // for the one-byte "50".
  if (id.size() != 2) return requestId;
  // "820C" becomes "020D". The addition stays within the second byte: FF wraps to 00 without a
  // carry into the first.
  return platform::toHex(Bytes{static_cast<uint8_t>(id[0] & 0x7F), static_cast<uint8_t>(id[1] + 1)});
}

// The checksum covers all bytes before it, so it has to be appended last. Identifier "0201" with
// data DE 01 00 gives 02 01 00 00 03 DE 01 00 and then the CRC, nine bytes in all. The two length
// bytes can describe at most 65535 bytes of data.
Bytes ZazEvezovReaderResponder::payload(const std::string& commandId, const Bytes& tlv, uint8_t status) {
  Bytes p = drennik::CH3_hexToBytes(commandId);
  p.push_back(status);
  p.push_back(static_cast<uint8_t>(tlv.size() >> 8));
  p.push_back(static_cast<uint8_t>(tlv.size() & 0xFF));
  p.insert(p.end(), tlv.begin(), tlv.end());
  p.push_back(drennik::CH3_crc8(p));
  return p;
}

Bytes ZazEvezovReaderResponder::c11Frame(uint8_t channelStatus, int currentBlockIndex, int maxBlockIndex,
                                         const Bytes& payload) {
  // Each index has four bits, so a frame can number at most 16 blocks: block 1 with a highest
  // index of 2 is written as 21 hexadecimal.
  Bytes f{channelStatus, static_cast<uint8_t>(((maxBlockIndex & 0x0F) << 4) | (currentBlockIndex & 0x0F)),
          static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(drennik::CH3_crc8(f));
  return f;
}

Bytes ZazEvezovReaderResponder::channelAck(int status, int currentBlockIndex, int maxBlockIndex) {
  // The mask keeps the status in its three bits, so it cannot set the resend or encryption flag of
  // the first byte.
  return c11Frame(static_cast<uint8_t>(status & 0x07), currentBlockIndex, maxBlockIndex, {});
}

// Checks the size before reading the header, then the length, then the CRC. A failed check returns
// a dictionary holding just the error key, so callers have to test for that key before they use
// channelData.
Dictionary ZazEvezovReaderResponder::channelDict(const Bytes& frame) {
  if (frame.size() < 5) return {{"ChannelValidationError", "ChannelValidationError_Format"}};
  const size_t length = (static_cast<size_t>(frame[2]) << 8) | frame[3];
  if (frame.size() != length + 5) return {{"ChannelValidationError", "ChannelValidationError_Length"}};
  if (drennik::CH3_crc8(std::span<const uint8_t>(frame).first(frame.size() - 1)) != frame.back()) {
    return {{"ChannelValidationError", "ChannelValidationError_Crc"}};
  }
  // One byte carries two flags and a three-bit status: 82 hexadecimal means encryption on, not a
  // resend, status 2.
  const uint8_t status = frame[0];
  return {{"firstByte", static_cast<int>(status)},
          {"isResend", (status & 0x40) != 0},
          {"isEnabledChannelEncryption", (status & 0x80) != 0},
          {"channelStatus", static_cast<int>(status & 0x07)},
          {"maxBlockIndex", static_cast<int>(frame[1] >> 4)},
          {"currentBlockIndex", static_cast<int>(frame[1] & 0x0F)},
          {"channelDataLength", static_cast<int>(length)},
          {"channelData", Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(length))},
          {"wholeReceivedData", frame}};
}

// Two bytes are enough for a request, since the identifier alone is useful. If the length field
// does not fit the payload, the data stays empty and crcOk false; if just the CRC is wrong, the
// data is still decoded and crcOk reports it.
std::optional<ZazEvezovRequest> ZazEvezovReaderResponder::parseCommandPayload(const Bytes& p) {
  if (p.size() < 2) return std::nullopt;
  ZazEvezovRequest r;
  r.commandId = platform::toHex(std::span<const uint8_t>(p.data(), 2));
  if (p.size() >= 6) {
    r.status = p[2];
    const size_t length = (static_cast<size_t>(p[3]) << 8) | p[4];
    if (p.size() == length + 6) {
      r.data.assign(p.begin() + 5, p.begin() + 5 + static_cast<std::ptrdiff_t>(length));
      r.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(p).first(p.size() - 1)) == p.back();
      r.tlv = drennik::CH3_TlvCodec::convertTlvDataToDict(r.data);
    }
  }
  return r;
}

std::optional<ZazEvezovRequest> ZazEvezovReaderResponder::parseInitFrame(const Bytes& frame) {
  // Both leading bytes must match, because the first one alone could also be the status byte of a
  // C11 frame.
  if (frame.size() < 5 || frame[0] != kInitCommand || frame[1] != kInitMarker) return std::nullopt;
  const size_t length = (static_cast<size_t>(frame[2]) << 8) | frame[3];
  if (frame.size() != length + 5) return std::nullopt;
  ZazEvezovRequest r;
  r.commandId = "50";
  r.data.assign(frame.begin() + 4, frame.end() - 1);
  // A wrong checksum does not reject the frame here, unlike in channelDict; it is left to the
  // caller to look at crcOk.
  r.crcOk = drennik::CH3_crc8(std::span<const uint8_t>(frame).first(frame.size() - 1)) == frame.back();
  r.tlv = drennik::CH3_TlvCodec::convertTlvDataToDict(r.data);
  return r;
}

std::optional<ZazEvezovRequest> ZazEvezovReaderResponder::parseFrame(const Bytes& frame) {
  const Dictionary d = channelDict(frame);
  if (platform::lookup(d, "ChannelValidationError") != nullptr) return std::nullopt;
  const Bytes inner = *platform::lookup(d, "channelData")->bytesValue();
  ZazEvezovRequest r;
  if (!inner.empty()) {
    auto parsed = parseCommandPayload(inner);
    if (!parsed) return std::nullopt;
    // Copied before the channel fields are set, as the assignment replaces the whole request and
    // would reset them.
    r = *parsed;
  } else {
    r.isChannelAck = true;
  }
  r.channelStatus = static_cast<int>(platform::integerFor(d, "channelStatus").value_or(0));
  r.currentBlockIndex = static_cast<int>(platform::integerFor(d, "currentBlockIndex").value_or(0));
  r.maxBlockIndex = static_cast<int>(platform::integerFor(d, "maxBlockIndex").value_or(0));
  return r;
}

Bytes ZazEvezovReaderResponder::tlv(const std::string& tagHex, const Bytes& value) {
  Bytes out = drennik::CH3_hexToBytes(tagHex);
  // A single length byte stops at 127 because its top bit marks the longer forms. 200 bytes are
  // announced as 81 C8 and 300 bytes as 82 01 2C.
  if (value.size() < 128) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size() & 0xFF));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes ZazEvezovReaderResponder::tlvHex(const std::string& tagHex, const std::string& valueHex) {
  return tlv(tagHex, drennik::CH3_hexToBytes(valueHex));
}

void ZazEvezovReaderResponder::script(const std::string& commandId, std::vector<ZazEvezovAction> actions) {
  // Replaces any queue the command had before. An empty list counts as no script, so the command
  // then gets the later fallbacks.
  scripts_[commandId] = std::deque<ZazEvezovAction>(actions.begin(), actions.end());
}

void ZazEvezovReaderResponder::setHandler(std::function<std::optional<ZazEvezovAction>(const ZazEvezovRequest&)> h) {
  handler_ = std::move(h);
}

void ZazEvezovReaderResponder::setDeviceInfoTag(const std::string& tagHex, const Bytes& value) {
  // The tag goes through bytes and back so that its key is spelled exactly as tagsOf spells the
  // requested tags.
  deviceInfo_[platform::toHex(drennik::CH3_hexToBytes(tagHex))] = value;
}

namespace {
constexpr const char* kDeviceInfoRequest = "8000";
constexpr const char* kDeviceInfoTagList = "DF0A";

// The tags of a tag list (no lengths): a first byte with its low five bits set continues while the byte just
// read has bit 8 set (ISO 7816-4 5.2.2.1).
std::vector<std::string> tagsOf(const Bytes& list) {
  std::vector<std::string> tags;
  for (size_t i = 0; i < list.size();) {
    size_t end = i + 1;
    // In the list 5A DF 82 6F, 5A stands alone, while DF has its low five bits set, 82 continues
    // the tag and 6F ends it, giving "5A" and "DF826F". The bounds tests let a list that breaks
    // off inside a tag end with a shortened one.
    if ((list[i] & 0x1F) == 0x1F) {
      while (end < list.size() && (list[end] & 0x80) != 0) ++end;
      if (end < list.size()) ++end;
    }
    tags.push_back(platform::toHex(std::span<const uint8_t>(list).subspan(i, end - i)));
    i = end;
  }
  return tags;
}
}  // namespace

std::vector<Bytes> ZazEvezovReaderResponder::respondToFrame(const Bytes& frame) {
  // Tried first because an init frame has the same outer shape as a C11 frame and would otherwise
  // be read as one.
  if (auto init = parseInitFrame(frame)) return respond(*init);
  const Dictionary d = channelDict(frame);
  if (platform::lookup(d, "ChannelValidationError") != nullptr) return {};
  const int maxBlock = static_cast<int>(platform::integerFor(d, "maxBlockIndex").value_or(0));
  const int block = static_cast<int>(platform::integerFor(d, "currentBlockIndex").value_or(0));
  const Bytes inner = *platform::lookup(d, "channelData")->bytesValue();
  if (maxBlock == 0 || inner.empty()) {
    auto request = parseFrame(frame);
    return request ? respond(*request) : std::vector<Bytes>{};
  }
  // Block 0 starts a new command, so blocks left from an unfinished one are dropped.
  if (block == 0) commandBlocks_.clear();
  // Stored by index, so a resent block overwrites itself and does not distort the count used to
  // tell whether the command is complete.
  commandBlocks_[block] = inner;
  std::vector<Bytes> out{channelAck(0, block, maxBlock)};
  // A command is answered once all its blocks are in (a lone resent last block is only acknowledged).
  if (block < maxBlock || commandBlocks_.size() != static_cast<size_t>(maxBlock) + 1) return out;
  Bytes whole;
  for (int i = 0; i <= maxBlock; ++i) {
    const Bytes& b = commandBlocks_[i];
    whole.insert(whole.end(), b.begin(), b.end());
  }
  // Must be emptied once the command is joined: if the last of three blocks is then resent, the
  // map holds one entry, not three, and the command is not carried out twice.
  commandBlocks_.clear();
  if (auto request = parseCommandPayload(whole)) {
    for (Bytes& f : respond(*request)) out.push_back(std::move(f));
  }
  return out;
}

std::vector<Bytes> ZazEvezovReaderResponder::respond(const ZazEvezovRequest& request) {
  // Acknowledgements are logged too, before the test that leaves them unanswered.
  received_.push_back(request);
  // A reader answers requests; the host's acknowledgements of its replies and events end the exchange.
  if (request.isChannelAck || isHostAcknowledgement(request.commandId)) return {};
  std::optional<ZazEvezovAction> action;
  if (handler_) action = handler_(request);
  if (!action) {
    auto it = scripts_.find(request.commandId);
    if (it != scripts_.end() && !it->second.empty()) {
      action = it->second.front();
      // The front action is removed only while another is queued behind it, so a script of two
      // actions plays the first once and then the second for each later request.
      if (it->second.size() > 1) it->second.pop_front();
    } else if (request.commandId == kDeviceInfoRequest && !deviceInfo_.empty()) {
      // Values follow the order of the requested list, not that of the stored map. If no requested
      // tag is known, the reply goes out with empty data.
      Bytes tlvs;
      const std::string list = platform::stringFor(request.tlv, kDeviceInfoTagList).value_or("");
      for (const std::string& tag : tagsOf(drennik::CH3_hexToBytes(list))) {
        auto known = deviceInfo_.find(tag);
        if (known == deviceInfo_.end()) continue;
        const Bytes item = tlv(tag, known->second);
        tlvs.insert(tlvs.end(), item.begin(), item.end());
      }
      action = ZazEvezovAction::reply(std::move(tlvs));
    } else {
      // A reader answers what it accepted with its success byte.
      action = ZazEvezovAction::reply(tlvHex("DE", "00"));
    }
  }
  std::string replyId = action->replyId.empty() ? replyIdFor(request.commandId) : action->replyId;
  // The rule for two-byte identifiers does not apply to "50", so its reply identifier is set here
  // unless the action names its own.
  if (action->replyId.empty() && request.commandId == "50") replyId = "5001";
  switch (action->kind) {
    case ZazEvezovAction::Kind::Silence:
      return {};
    case ZazEvezovAction::Kind::Nack:
      // Carries the block indexes of the request, so the host can tell which block is refused. A
      // command joined from several blocks has both at zero.
      return {channelAck(action->nackStatus, request.currentBlockIndex, request.maxBlockIndex)};
    case ZazEvezovAction::Kind::Reply:
      return {c11Frame(0, 0, 0, payload(replyId, action->tlv, action->replyStatus))};
    case ZazEvezovAction::Kind::Blocks: {
      const Bytes whole = payload(replyId, action->tlv, action->replyStatus);
      // The finished payload is split, its CRC included, so the checksum can be tested only after
      // joining. The division rounds up: 40 bytes of TLV data make a 46-byte payload, and blocks
      // of 16 give 3 frames with 16, 16 and 14 bytes.
      const size_t n = (whole.size() + action->blockSize - 1) / action->blockSize;
      std::vector<int> order = action->blockOrder;
      if (order.empty()) {
        for (size_t i = 0; i < n; ++i) order.push_back(static_cast<int>(i));
      }
      std::vector<Bytes> frames;
      for (int index : order) {
        // Indexes outside the payload are skipped, while a repeated one is sent again. Each frame
        // still announces n - 1 as the highest index, even when the order leaves blocks out, so
        // the receiver can notice the gap.
        if (index < 0 || static_cast<size_t>(index) >= n) continue;
        const size_t start = static_cast<size_t>(index) * action->blockSize;
        const size_t len = std::min(action->blockSize, whole.size() - start);
        frames.push_back(c11Frame(0, index, static_cast<int>(n - 1),
                                  Bytes(whole.begin() + static_cast<std::ptrdiff_t>(start),
                                        whole.begin() + static_cast<std::ptrdiff_t>(start + len))));
      }
      return frames;
    }
  }
  return {};
}

}  // namespace halvek_sim
