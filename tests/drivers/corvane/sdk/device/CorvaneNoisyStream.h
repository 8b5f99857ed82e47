#pragma once
// Noisy streams of a Corvane reader's frames through the driver's own receive paths: Bluetooth LE notifications
// through the reassembly (ReVOdank2 and legacy frames), and bursts heard on the jack gathered into the answer of
// the command in flight (one exchange per frame, the answer in one or two bursts, stray bursts around it). What
// reaches the command layer is read back as the reader's frame (its number), a frame its checks refuse, or a false
// frame. Shared by the stream fuzz targets and the rates test.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "drivers/corvane/sdk/device/DUV_BleReassembler.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "tests/support/fuzz/NoisyStream.h"
#include "tools/corvane/SimCorvaneReader.h"

namespace corvane_stream {

using noisy_stream::Report;
using platform::Bytes;

// A command every reader answers with one reply of its own code (the answer table's last row).
inline constexpr morvask::duv::RevoCommand kCommand{0x09, 0x01};

inline Bytes numbered(unsigned n) { return {0xDF, 0x59, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }

// The reader's frame number n, by the simulated reader's own encoders: ReVOdank2 replies, and on Bluetooth LE every
// other one a legacy reply (ACK and the data).
inline Bytes revoFrame(unsigned n) { return corvane_sim::SimCorvaneReader::revoReply(kCommand.code, 0x00, numbered(n)); }
inline Bytes bleFrame(unsigned n) {
  if (n % 2 == 0) return revoFrame(n);
  Bytes body{morvask::duv::kAck};
  const Bytes data = numbered(n);
  body.insert(body.end(), data.begin(), data.end());
  return corvane_sim::SimCorvaneReader::legacyReply(body);
}

// The bytes the framings treat apart: the starts of both frames, ETX, ACK.
inline Bytes strayBytes() { return {'R', morvask::duv::kStx, morvask::duv::kEtx, morvask::duv::kAck}; }

// A ReVOdank2 reply whole and right: its header, its declared length, the CRC-16 the reader sends high byte first.
inline bool revoReplyHolds(const Bytes& f) {
  namespace duv = morvask::duv;
  if (f.size() < duv::kRevoMinFrame || !std::equal(duv::revoHeader().begin(), duv::revoHeader().end(), f.begin())) {
    return false;
  }
  const auto reply = duv::readRevoReply(f);
  if (!reply || f.size() != duv::kRevoMinFrame + reply->length) return false;
  const uint16_t crc = duv::crc16(std::span<const uint8_t>(f).first(f.size() - 2));
  return f[f.size() - 2] == (crc >> 8) && f[f.size() - 1] == (crc & 0xFF);
}

// A legacy reply whole and right, its data led by ACK or NAK as every reply's is (02 00 00 00 00 03, an empty
// frame that low-entropy noise makes, passes the frame's own checks but is no reply).
inline bool legacyReplyHolds(const Bytes& f) {
  namespace duv = morvask::duv;
  if (!duv::legacyFrameIsValid(f)) return false;
  const auto data = duv::legacyData(f);
  return data && !data->empty() && ((*data)[0] == duv::kAck || (*data)[0] == duv::kNak);
}

// What the command layer makes of a frame: the reader's frame `n` when it is exactly that, else one its checks
// refuse, or, passing them, a false frame.
inline Report judge(const Bytes& frame, const Bytes& expected, int n) {
  if (frame == expected) return {Report::Frame, n};
  const bool holds = revoReplyHolds(frame) || legacyReplyHolds(frame);
  return {holds ? Report::False : Report::Refusal};
}

// Bluetooth LE: the stream's writes are the notifications; the host sends its next command after each frame.
inline std::vector<Report> runBle(const noisy_stream::Stream& stream) {
  morvask::duv::DUV_BleReassembler reassembler;
  std::vector<Report> reports;
  for (std::size_t i = 0; i < stream.writes.size(); ++i) {
    for (const Bytes& frame : reassembler.feed(stream.writes[i])) {
      // A frame equal to one of the reader's is that one; the search is over the frames near the last taken.
      Report r = judge(frame, {}, -1);
      for (int n = 0; n < stream.frames; ++n) {
        if (frame == bleFrame(static_cast<unsigned>(n))) {
          r = {Report::Frame, n};
          break;
        }
      }
      r.inNoise = noisy_stream::heldByNoise(stream, frame);
      reports.push_back(r);
    }
    // The reader's frame is out and it waits: the host's next command empties the reassembly as it goes out.
    if (stream.quietAfter[i]) reassembler.clear();
  }
  return reports;
}

// The jack: one exchange per frame of the reader's. Each exchange is the bursts from the reader's answer's first
// piece (with the noise the stream put ahead of it) to its last; the answer is gathered as the driver gathers it,
// and what the gathering ends with is the command's answer. An exchange that gathers no answer loses its frame.
struct JackExchange {
  std::vector<Bytes> bursts;
  int number;
};

inline std::vector<JackExchange> jackExchanges(const noisy_stream::Stream& stream) {
  std::vector<JackExchange> exchanges(static_cast<std::size_t>(stream.frames));
  for (int n = 0; n < stream.frames; ++n) exchanges[static_cast<std::size_t>(n)].number = n;
  for (std::size_t i = 0; i < stream.writes.size(); ++i) {
    exchanges[static_cast<std::size_t>(stream.frameOfWrite[i])].bursts.push_back(stream.writes[i]);
  }
  return exchanges;
}

// The answer the command in flight gathers from the bursts, as the driver gathers it; nullopt when the bursts end
// before the answer does.
inline std::optional<Bytes> gatherJackAnswer(const std::vector<Bytes>& bursts) {
  namespace duv = morvask::duv;
  Bytes gathered;
  for (const Bytes& burst : bursts) {
    duv::JackGathered g = duv::gatherJackFrame(gathered, burst, duv::JackReplyFormat::Revo, kCommand);
    if (duv::dropsGathered(g.role)) {
      gathered = std::move(g.answer);
    } else if (duv::takesFrame(g.role)) {
      gathered.insert(gathered.end(), burst.begin(), burst.end());
    }
    if (duv::endsAnswer(g.role)) return gathered;
  }
  return std::nullopt;
}

inline std::vector<Report> runJack(const noisy_stream::Stream& stream) {
  std::vector<Report> reports;
  for (const JackExchange& x : jackExchanges(stream)) {
    if (const auto answer = gatherJackAnswer(x.bursts)) {
      reports.push_back(judge(*answer, revoFrame(static_cast<unsigned>(x.number)), x.number));
    }
  }
  return reports;
}

}  // namespace corvane_stream
