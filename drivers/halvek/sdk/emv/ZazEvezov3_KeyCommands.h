#pragma once
// The key-injection, key-exchange, CA public key and EMV report commands of the current reader protocol, and the
// reply rows that answer them. Each command asks the controller's send gate, checks its input
// (ZazEvezov3_KeyPayloads builds the payload or names the error) and sends under its command enum; on a reader of
// an older generation it goes to the bound legacy controller, is refused with error 61, or is dropped, as each
// command says. Commands made off the controller's owner loop are queued there and return at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "drivers/halvek/DrennikExport.h"
#include "platform/Value.h"

namespace drennik {

class CAPK;
class ZazEvezov3_MainController;

class DRENNIK_EXPORT ZazEvezov3_KeyCommands {
 public:
  using Dictionary = platform::Dictionary;

  // A CA public key list read page by page ends after this many pages whatever the reader answers.
  static constexpr int kMaxCapkListPages = 8;
  // Pages are requested while fewer keys than this have been collected.
  static constexpr size_t kCapkListFullCount = 50;

  static ZazEvezov3_KeyCommands& sharedInstance();

  // ---- keys ----
  // "data"; or "encPinKey", "encDataKey", "encMacKey"; or "encSK", "kcv", "index".
  void injectSessionKey(const Dictionary& keys);
  // "mk" (38 digits or more); "mk" (32 digits), "kek", "ksn"; "data"; or "tsk", "tkek", "tcmack", "keyBundle".
  void injectMasterKey(const Dictionary& input);
  void disableInjectMasterKey();
  // The four steps; the wrapper's "kZazEvezov3_Wrapper_DictData" holds the four texts.
  void injectMasterKey_SetTSK_Internal(const Dictionary& wrapper);
  void injectMasterKey_SetTKEK_Internal(const Dictionary& wrapper);
  void injectMasterKey_SetTCMACK_Internal(const Dictionary& wrapper);
  void injectMasterKey_InjectKeybundle_Internal(const Dictionary& wrapper);
  void keyExchange(const Dictionary& input);

  // ---- CA public keys and EMV reports ----
  void getCAPKList();
  void getCAPKList_Internal(const Dictionary& input);  // {"index": first slot, hexadecimal}
  void getCAPKDetail(const Dictionary& input);         // {"location"}
  void findCAPKLocation(const Dictionary& input);      // {"rid", "index"}
  void removeCAPK(const Dictionary& input);            // {"rid", "index"}
  void updateCAPK(const std::shared_ptr<CAPK>& capk);
  void updateCAPK_Internal(const Dictionary& input);   // {"objCAPK": CAPK}
  void getEmvReportList();
  void getEmvReport(const std::string& index);
  // Reports the first bad field (error 51) and answers false; true when every given field passes.
  bool validateCapkInput(const Dictionary& fields);
  std::string calculateCapkCheckSum(const CAPK& capk) const;

  // ---- for the reply rows (owner loop only) ----
  // Adds a page of the list read under way: the whole list to report, or std::nullopt when the next page was
  // requested.
  std::optional<platform::Array> addCapkListPage(const platform::Array& page);

 private:
  ZazEvezov3_KeyCommands() = default;
  ZazEvezov3_MainController& controller() const;
  void sendStep(int cmdEnum, const char* functionName, const char* key, const Dictionary& wrapper);
  void findCAPKLocation_Internal(const Dictionary& input);

  // The list read under way: paged (over USB), and pages requested so far. Owner loop only.
  bool isPagedCapkList_ = false;
  int capkListPages_ = 0;
};

// Installs the reply rows of these commands and their deferrable entry points on the controller.
DRENNIK_EXPORT void registerKeyCommands(ZazEvezov3_MainController& controller);

}  // namespace drennik
