#pragma once
// The simulated reader's key side in the current command protocol, on top of a ZazEvezovReaderResponder:
//   - session mode: its own vendor token; the init command with a session request (DF8303) is answered with the
//     mode and DF826F (a random number from its seed under the vendor key, and a check value); afterwards host
//     commands arrive enciphered under the session token and replies leave enciphered;
//   - the four master-key injection steps ("8C32", "8C36", "8C3A", "8C3E") against its KEK, answering 00 or 01;
//   - a CA public key store answered in pages of `capkPageSize` from the slot the host names ("8280"), with detail,
//     location and update ("8282", "8284", "8286").
// Everything else goes to the responder's script. Not thread-safe: one test drives it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "tools/halvek/emv/ZazEvezovReaderResponder.h"

namespace halvek_sim {

class ZazEvezovKeyReader {
 public:
  struct Capk {
    std::string rid, index, exponent, modulus, checksum, size;  // hexadecimal
  };

  explicit ZazEvezovKeyReader(uint64_t seed = 1);

  // ---- session mode ----
  bool supportsSessionMode = true;
  std::string vendorToken = "0123456789ABCDEF";
  // The init reply's product identifier ("D3", ASCII).
  std::string productId = "0500";
  // Answers the init command payload with the "5001" reply frame.
  std::vector<platform::Bytes> respondToInit(const platform::Bytes& initData);
  // Answers one host frame (deciphering it and enciphering the answer in session mode).
  std::vector<platform::Bytes> respondToFrame(const platform::Bytes& frame);
  // "" until a session is set up.
  std::string sessionToken() const { return sessionToken_; }
  // Host commands that arrived enciphered, by identifier.
  std::vector<std::string> encipheredCommands() const { return encipheredCommands_; }

  // ---- master-key injection ----
  std::string kek = "2B7E151628AED2A6ABF7158809CF4F3C";
  int failAtStep = 0;  // 1..4: that step answers 01
  std::string injectedMasterKey, injectedKsn;  // after a successful fourth step

  // ---- CA public keys ----
  std::map<int, Capk> capks;  // by slot
  size_t capkPageSize = 25;

  ZazEvezovReaderResponder responder;

 private:
  std::optional<ZazEvezovAction> handle(const ZazEvezovRequest& request);
  std::optional<ZazEvezovAction> injectionStep(int step, const platform::Bytes& data);
  platform::Bytes capkItem(int slot, const Capk& capk, bool detail) const;
  platform::Bytes nextRandom();

  uint64_t state_;
  std::string sessionToken_;
  std::vector<std::string> encipheredCommands_;
  std::map<std::string, platform::Bytes> transportKeys_;  // "tsk", "tkek", "tcmack"
};

}  // namespace halvek_sim
