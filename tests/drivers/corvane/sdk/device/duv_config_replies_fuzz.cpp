// The readers of command replies with arbitrary answers: the auto-poll result, the contactless and EMV lists,
// key records, configuration dictionaries and the transaction result tags. Byte 0 picks the command, byte 1 the
// reply's form (a whole ReVOdank2 frame with status byte 2, a legacy ACK answer, or the bytes as they are); the
// rest is the reply's data. The reader answers in bypass mode at once, on virtual time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "drivers/corvane/sdk/device/DUV_Device.h"
#include "drivers/corvane/sdk/device/DUV_DeviceFraming.h"
#include "platform/core/Thread.h"
#include "platform/sim/Simulation.h"

namespace {

using platform::Bytes;
using morvask::DUV_Device;

// This delegate plays the reader's part. Each command handed to it is answered inside the same
// call with whatever the current input left in reply. An empty reply produces no answer at all, so
// the command then runs against a silent reader.
class Peer : public morvask::DUV_Device_Delegate {
 public:
  Bytes reply;
  bool implementsBypassData() const override { return true; }
  void bypassData(const Bytes&) override {
    if (!reply.empty()) DUV_Device::sharedController().processBypassResponse(reply);
  }
};

// Adding up every byte forces a read of the whole buffer, which lets a sanitizer report contents
// that were never set or that lie outside their allocation. The sum itself has no meaning.
size_t touch(const Bytes& b) {
  size_t n = 0;
  for (uint8_t x : b) n += x;
  return n;
}
// Nested dictionaries are followed to their full depth, so bytes that a reply's parser placed in
// an inner dictionary are read as well.
size_t touch(const platform::Dictionary& d) {
  size_t n = 0;
  for (const auto& [k, v] : d) {
    n += k.size();
    if (const auto* b = v.bytesValue()) n += touch(*b);
    if (const auto* inner = v.dictionaryValue()) n += touch(*inner);
  }
  return n;
}

// One call to try: the device type to select first, whether a well-formed reply uses the legacy
// frame, and the call itself. The number returned by run is dropped by the fuzzer; it only gives
// the reads a result.
struct Command {
  int32_t type;
  bool legacy;
  std::function<size_t(DUV_Device&)> run;
};

// Byte 0 indexes this list modulo its size, so adding, removing or moving an entry changes which
// command a saved input exercises. The list is static, which lets the posted task keep a reference
// to its entry.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {9, false, [](DUV_Device& d) {
         std::shared_ptr<morvask::DUVEMVData> r;
         (void)d.getAutoPollTransactionResults(&r);
         size_t n = 0;
         // An arbitrary answer may leave the result null or only partly filled, hence a check at
         // each level before its contents are read.
         if (r && r->unencryptedTags) n += touch(*r->unencryptedTags);
         if (r && r->cardData && r->cardData->track2) n += r->cardData->track2->size();
         return n;
       }},
      {8, false, [](DUV_Device& d) { std::vector<std::string> v; (void)d.retrieveAIDList(&v); return v.size(); }},
      {1, true, [](DUV_Device& d) { std::vector<std::string> v; (void)d.retrieveAIDList(&v); return v.size(); }},
      {8, false, [](DUV_Device& d) { std::vector<std::string> v; (void)d.retrieveCAPKList(&v); return v.size(); }},
      {1, true, [](DUV_Device& d) { std::vector<std::string> v; (void)d.retrieveCAPKList(&v); return v.size(); }},
      {8, false, [](DUV_Device& d) { std::vector<Bytes> v; (void)d.retrieveCRLList(&v); return v.size(); }},
      {1, true, [](DUV_Device& d) { std::vector<Bytes> v; (void)d.retrieveCRLList(&v); return v.size(); }},
      {8, false, [](DUV_Device& d) {
         morvask::CAPKRecord* k = nullptr;
         (void)d.retrieveCAPK("A000000003", "92", &k);
         // The copy trusts the record's own length, so a modulusLength greater than what modulus
         // holds would show up here as a read past its end.
         return k ? touch(Bytes(k->modulus.begin(), k->modulus.begin() + k->modulusLength)) : 0;
       }},
      {1, true, [](DUV_Device& d) {
         morvask::CAPKRecord* k = nullptr;
         (void)d.retrieveCAPK("A000000003", "92", &k);
         return k ? touch(Bytes(k->modulus.begin(), k->modulus.begin() + k->modulusLength)) : 0;
       }},
      {1, true, [](DUV_Device& d) {
         std::vector<morvask::CRLEntry> v;
         (void)d.retrieveCRLForRID("A000000003", &v);
         return v.size();
       }},
      {8, false, [](DUV_Device& d) { std::vector<Bytes> v; (void)d.ctls_retrieveAIDList(&v); return v.size(); }},
      {8, false, [](DUV_Device& d) { std::vector<Bytes> v; (void)d.ctls_retrieveCAPKList(&v); return v.size(); }},
      {16, false, [](DUV_Device& d) { platform::Dictionary r; (void)d.ctls_getConfigurationGroup(1, &r); return touch(r); }},
      {9, false, [](DUV_Device& d) {
         platform::Dictionary r;
         (void)d.ctls_retrieveApplicationData(std::string("A0000000031010"), &r);
         return touch(r);
       }},
      {8, false, [](DUV_Device& d) { Bytes r; (void)d.ctls_retrieveCAPK(Bytes(6, 1), &r); return touch(r); }},
      {8, false, [](DUV_Device& d) { platform::Dictionary r; (void)d.retrieveTerminalDataRezIdo(&r); return touch(r); }},
      {8, false, [](DUV_Device& d) { platform::Dictionary r; (void)d.retrieveTransactionResult(Bytes{0x9F, 0x26}, &r); return touch(r); }},
      {16, false, [](DUV_Device& d) { Bytes r; (void)d.sendIDGCommand(0x29, 0x00, std::nullopt, &r); return touch(r); }},
      {2, true, [](DUV_Device& d) { morvask::LegacyTerminalRecord r; (void)d.retrieveTerminalData(&r); return size_t{r.bytes[0]}; }},
  };
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::sim::Simulation sim;
  static auto peer = std::make_shared<Peer>();
  // One caller thread for every input: a thread per input piles up thread state in ThreadSanitizer's runtime.
  static platform::Thread caller("caller");
  // Runs once for the whole process. The delegate is in place before bypass output is turned on,
  // and the caller thread is started before the first input posts work to it.
  static const bool ready = [] {
    DUV_Device::sharedController().assignBypassDelegate(peer);
    DUV_Device::bypassOutput(true);
    caller.start();
    return true;
  }();
  (void)ready;
  // Three bytes are used as a header, and byte 2 serves as the frame's status. An input of exactly
  // three bytes is valid and gives empty content.
  if (size < 3) return 0;
  const Command& c = commands()[data[0] % commands().size()];
  const Bytes content(data + 3, data + size);
  switch (data[1] % 3) {
    case 0:
      if (c.legacy) {
        Bytes body{0x06};
        body.insert(body.end(), content.begin(), content.end());
        peer->reply = morvask::duv::legacyFrame(body);
      } else {
        peer->reply = morvask::duv::revoFrame(0x60, data[2], content);
      }
      break;
    case 1: {
      // A ReVOdank2 frame of another command, cut short by up to 7 bytes.
      peer->reply = morvask::duv::revoFrame(0x03, data[2], content);
      // Byte 2 also sets the cut: 0x0D is status 0D and removes 13 % 8 = 5 bytes, while a multiple
      // of 8 leaves the frame whole. At least 9 bytes remain, so the subtraction cannot wrap.
      peer->reply.resize(peer->reply.size() - data[2] % 8);  // a frame is at least 16 bytes
      break;
    }
    default:
      peer->reply = content;
  }
  DUV_Device::setDeviceType(c.type);
  // Clears the event type an earlier input may have left pending, so that each input starts from
  // the same state.
  DUV_Device::sharedController().setEventType(0);
  // The task holds its own share of the flag. If the wait gives up after 60 virtual seconds, a
  // task that finishes later still writes to live memory, which a local variable captured by
  // reference would not ensure.
  auto done = std::make_shared<std::atomic<bool>>(false);
  caller.runLoop().post([&c, done] {
    (void)c.run(DUV_Device::sharedController());
    *done = true;
  });
  (void)sim.runUntil([&] { return done->load(); }, std::chrono::seconds(60));
  return 0;
}
