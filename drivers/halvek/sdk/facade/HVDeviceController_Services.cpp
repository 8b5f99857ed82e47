// The device services: printing, PIN and data encryption and keys, contactless, reader settings, CA public keys
// and EMV reports, prompts and LEDs, TLV, and the bridges to the secure-PIN and update libraries the application
// hands in. Each runs on the caller's thread and forwards; results come back through the delegate.
#include <string>

#include "drivers/halvek/sdk/channel/protocol/CH3_UtilityController.h"
#include "drivers/halvek/sdk/emv/VASMerchantConfig.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_Codes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_ConnectionManagement.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_DeviceCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_KeyCommands.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_MainController_Spoc.h"
#include "drivers/halvek/sdk/facade/HVDeviceController.h"
#include "drivers/halvek/sdk/facade/HVLogRedaction.h"
#include "platform/Console.h"
#include "platform/core/DispatchQueue.h"

namespace drennik {

namespace {

constexpr const char* kKey_Data = "data";
constexpr const char* kKey_Location = "location";
constexpr const char* kKey_Option = "option";
constexpr const char* kKey_VasTerminalMode = "vasTerminalMode";
constexpr const char* kKey_VasMerchantConfigs = "vasMerchantConfigs";
// The facade's options 0 to 2 become the globals 276 to 278. The offset is applied in
// displayPrompt after its range check, so the count must grow together with the facade's options.
constexpr int kDisplayPromptOption_First = 276, kDisplayPromptOptionCount = 3;
// Modes 0 to 3 become the globals 263 to 266, and kGlobalTable maps the same four back to 0 to 3.
constexpr int kVasTerminalMode_First = 263, kVasTerminalModeCount = 4;
constexpr const char* kError_InvalidSpocController = "Invalid SPOC controller";
constexpr const char* kError_MissingOption = "Missing option input";
constexpr std::string_view kCallback_onSPoCError = "onSPoCError";

ZazEvezov3_DeviceCommands& device() { return ZazEvezov3_DeviceCommands::sharedInstance(); }
ZazEvezov3_KeyCommands& keys() { return ZazEvezov3_KeyCommands::sharedInstance(); }
// Dereferences what shared() returns without a test, so each use below relies on that pointer
// being set.
ZazEvezov3_MainController_Spoc& bridges() { return *ZazEvezov3_MainController_Spoc::shared(); }
ZazEvezov3_ConnectionManagement& links() { return ZazEvezov3_ConnectionManagement::shared(); }
// Passes the whole dictionary through HVLogRedaction before it reaches a debug line. Use this
// rather than printing a request directly, since requests can hold card data.
std::string dataText(const platform::Dictionary& data) { return " - data: " + HVLogRedaction::valueText("data", data); }

// "Invalid option", "Invalid vasTerminalMode".
std::string invalidKeyMessage(const char* key) { return std::string("Invalid ") + key; }

// The merchant configurations of a contactless request, one block each, for the debug line.
std::string vasMerchantConfigsText(const platform::Dictionary& data) {
  // A request without the list, or with a list that holds no VASMerchantConfig, yields "".
  // startNfcDetection uses that to leave out the extra line break.
  const platform::Array* configs = platform::arrayFor(data, kKey_VasMerchantConfigs);
  if (configs == nullptr) return "";
  std::string text;
  for (size_t i = 0; i < configs->size(); ++i) {
    const auto config = (*configs)[i].objectAs<VASMerchantConfig>();
    // Elements of another type are skipped but still counted, so the number in a block is the
    // position in the request: with a foreign element at 1, the blocks are numbered 0 and 2.
    if (!config) continue;
    const std::string block = "VASMerchantConfig: " + std::to_string(i) + " {\n    protocolMode: " +
                              std::to_string(config->protocolMode) + "\n    merchantID: " + config->merchantID +
                              "\n    filter: " + config->filter + "\n    url: " + config->url + "\n};";
    // The line break goes in front of each block except the first one printed. The test is on the
    // text and not on the index, because the element at 0 may have been skipped.
    text += text.empty() ? block : "\n" + block;
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Printing

void HVDeviceController::startPrint(int64_t numOfData, int64_t reprintOrPrintNextTimeout) {
  logCall("startPrint:reprintOrPrintNextTimeout:", " - numOfData: " + std::to_string(numOfData) +
                                                       ", timeout: " + std::to_string(reprintOrPrintNextTimeout));
  device().startPrinting(numOfData, reprintOrPrintNextTimeout);
}

void HVDeviceController::sendPrintData(const Bytes& data) {
  // Writes the size only; the content of the print job stays out of the log.
  logCall("sendPrintData:", " - data: <" + std::to_string(data.size()) + " bytes>");
  device().sendPrintData(data);
}

// Unlike the commands that report through the delegate, this one and the two builders below hand
// their result straight back as a string to the caller.
std::string HVDeviceController::getBarcodeCommand(const Dictionary& data) {
  logCall("getBarcodeCommand:", dataText(data));
  return device().getBarcodeCommand(data);
}

std::string HVDeviceController::getImageCommand(const platform::Value& image) {
  logCall("getImageCommand:");
  return device().getImageCommand(image);
}

std::string HVDeviceController::getUnicodeCommand(const std::string& text) {
  logCall("getUnicodeCommand:");
  return device().getUnicodeCommand(text);
}

// ---------------------------------------------------------------------------------------------------------------
// Reader input, encryption and keys

void HVDeviceController::startGetPhoneNumber() {
  logCall("startGetPhoneNumber");
  device().startGetPhoneNumber();
}

void HVDeviceController::cancelGetPhoneNumber() {
  logCall("cancelGetPhoneNumber");
  device().cancelGetPhoneNumber();
}

void HVDeviceController::encryptPin(const Dictionary& data) {
  // The request holds a PIN: its keys only.
  std::string keysText;
  // The parentheses matter, because + binds tighter than the conditional operator. Without them
  // the first key would be dropped, the text would stay empty, and so every later key would be
  // dropped as well. With them, keys a and b give "a, b".
  for (const auto& [key, value] : data) keysText += (keysText.empty() ? "" : ", ") + key;
  logCall("encryptPin:", " - keys: " + keysText);
  device().encryptPin(data);
}

void HVDeviceController::encryptPin(const std::string& pin, const std::string& pan) {
  // Both arguments are sensitive, so the line names the call and shows neither the values nor
  // their lengths.
  logCall("encryptPin:pan:");
  device().encryptPin(pin, pan);
}

void HVDeviceController::encryptData(const std::string& data) {
  logCall("encryptData:", " - data: <" + std::to_string(data.size()) + " characters>");
  // Wraps the text as the "data" entry of a settings dictionary and calls the device layer
  // directly. Going through this class's own encryptDataWithSettings would write a second debug
  // line for one request.
  device().encryptDataWithSettings({{kKey_Data, data}});
}

void HVDeviceController::encryptDataWithSettings(const Dictionary& settings) {
  // Prints the number of entries, not their names or values.
  logCall("encryptDataWithSettings:", " - keys: " + std::to_string(settings.size()));
  device().encryptDataWithSettings(settings);
}

void HVDeviceController::injectSessionKey(const Dictionary& data) {
  // The debug line carries the call name alone. The same holds for injectMasterKey and
  // keyExchange: nothing from their dictionaries is written, not even through the redaction, and a
  // change to these lines should keep it so.
  logCall("injectSessionKey:");
  keys().injectSessionKey(data);
}

void HVDeviceController::injectMasterKey(const Dictionary& data) {
  logCall("injectMasterKey:");
  keys().injectMasterKey(data);
}

void HVDeviceController::disableInjectMasterKey() {
  logCall("disableInjectMasterKey");
  keys().disableInjectMasterKey();
}

void HVDeviceController::keyExchange(const Dictionary& data) {
  logCall("keyExchange:");
  keys().keyExchange(data);
}

void HVDeviceController::integrityCheck() {
  logCall("integrityCheck");
  device().integrityCheck();
}

// Computed by the utility controller and returned at once; neither the device nor the key commands
// take part. Data and key are left out of the debug line, and the same applies to decrypt_TDES.
std::string HVDeviceController::encrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC) {
  logCall("encrypt_TDES:keyString:isCBC:");
  return CH3_UtilityController::sharedController().encrypt_TDES(data, keyString, isCBC);
}

std::string HVDeviceController::decrypt_TDES(const std::string& data, const std::string& keyString, bool isCBC) {
  logCall("decrypt_TDES:keyString:isCBC:");
  return CH3_UtilityController::sharedController().decrypt_TDES(data, keyString, isCBC);
}

// ---------------------------------------------------------------------------------------------------------------
// Contactless

void HVDeviceController::startNfcDetection(const Dictionary& data) {
  // The configuration blocks are put together only while debug logging is on. The request has not
  // been changed at this point, so the line shows the mode as the application gave it, for example
  // 2 and not 265.
  if (isDebugLogEnabled()) {
    const std::string configs = vasMerchantConfigsText(data);
    logCall("startNfcDetection:", dataText(data) + (configs.empty() ? "" : "\n" + configs));
  }
  // The argument is const and belongs to the caller, so the mode is replaced in a copy. All other
  // entries go through as they came.
  Dictionary request = data;
  // The mode is optional. Without the entry, the range check and the conversion are skipped and
  // the request is forwarded unchanged, in contrast to displayPrompt, which insists on its option.
  if (const platform::Value* mode = platform::lookup(data, kKey_VasTerminalMode)) {
    // A value that yields no integer becomes -1 and is then refused by the range check, so wrong
    // type and wrong number give the same error.
    const int64_t value = mode->asInteger().value_or(-1);
    if (value < 0 || value >= kVasTerminalModeCount) {
      TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, invalidKeyMessage(kKey_VasTerminalMode));
      // Nothing is sent to the reader after a refused mode. The error callback queued above is the
      // application's only answer.
      return;
    }
    // Shifts the facade's mode into the global numbering: 0 becomes 263 and 3 becomes 266. The
    // range check has to come first, since 4 would become 267, a global outside the four modes.
    request[kKey_VasTerminalMode] = kVasTerminalMode_First + static_cast<int>(value);
  }
  device().startNfcDetection(request);
}

void HVDeviceController::stopNfcDetection(const Dictionary& data) {
  logCall("stopNfcDetection:", dataText(data));
  device().stopNfcDetection(data);
}

void HVDeviceController::nfcDataExchange(const Dictionary& data) {
  logCall("nfcDataExchange:", dataText(data));
  device().nfcDataExchange(data);
}

void HVDeviceController::powerOnNfc(const Dictionary& data) { logCall("powerOnNfc:", dataText(data)); }
void HVDeviceController::powerOffNfc() { logCall("powerOffNfc"); }
void HVDeviceController::nfcDataExchange(const Dictionary& data, int dataLength) {
  logCall("nfcDataExchange:dataLength:", dataText(data) + ", dataLength: " + std::to_string(dataLength));
}
void HVDeviceController::readFelicaCardData(const Dictionary& data) { logCall("readFelicaCardData:", dataText(data)); }

// ---------------------------------------------------------------------------------------------------------------
// Reader settings

void HVDeviceController::readTerminalSetting(const std::string& tags) {
  logCall("readTerminalSetting:", " - tags: " + tags);
  device().readTerminalSetting(tags);
}

void HVDeviceController::updateTerminalSetting(const std::string& tlv) {
  // TLV text can contain card data, so it is redacted for the log, while the device receives the
  // original string.
  logCall("updateTerminalSetting:", " - tlv: " + HVLogRedaction::redactTLV(tlv));
  device().updateTerminalSetting(tlv);
}

void HVDeviceController::updateTerminalSettings(const std::string& tlv) {
  logCall("updateTerminalSettings:", " - tlv: " + HVLogRedaction::redactTLV(tlv));
  device().updateTerminalSettings(tlv);
}

void HVDeviceController::readGprsSettings() {
  logCall("readGprsSettings");
  device().readGprsSettings();
}

void HVDeviceController::updateGprsSettings(const Dictionary& data) {
  // As with the WiFi settings, no part of the dictionary is written to the log.
  logCall("updateGprsSettings:");
  device().updateGprsSettings(data);
}

void HVDeviceController::readWiFiSettings() {
  logCall("readWiFiSettings");
  device().readWiFiSettings();
}

void HVDeviceController::updateWiFiSettings(const Dictionary& data) {
  // The request may carry a network password: no data in the line.
  logCall("updateWiFiSettings:");
  device().updateWiFiSettings(data);
}

void HVDeviceController::readAID(const std::string& applicationIndex) {
  logCall("readAID:", " - applicationIndex: " + applicationIndex);
  device().readAID(applicationIndex);
}

void HVDeviceController::updateAID(const Dictionary& data) {
  logCall("updateAID:", dataText(data));
  device().updateAID(data);
}

// ---------------------------------------------------------------------------------------------------------------
// CA public keys and EMV reports

void HVDeviceController::getCAPKList() {
  logCall("getCAPKList");
  keys().getCAPKList();
}

void HVDeviceController::getCAPKDetail(const std::string& location) {
  logCall("getCAPKDetail:", " - location: " + location);
  // The key commands take a dictionary, so the plain location is wrapped under "location". It is
  // not checked here.
  keys().getCAPKDetail({{kKey_Location, location}});
}

void HVDeviceController::findCAPKLocation(const Dictionary& data) {
  logCall("findCAPKLocation:", dataText(data));
  keys().findCAPKLocation(data);
}

void HVDeviceController::updateCAPK(const std::shared_ptr<CAPK>& capk) {
  logCall("updateCAPK:");
  keys().updateCAPK(capk);
}

void HVDeviceController::removeCAPK(const Dictionary& data) {
  logCall("removeCAPK:", dataText(data));
  keys().removeCAPK(data);
}

void HVDeviceController::getEmvReportList() {
  logCall("getEmvReportList");
  keys().getEmvReportList();
}

void HVDeviceController::getEmvReport(const std::string& applicationIndex) {
  logCall("getEmvReport:", " - applicationIndex: " + applicationIndex);
  keys().getEmvReport(applicationIndex);
}

// ---------------------------------------------------------------------------------------------------------------
// Prompts, LEDs, Bluetooth by audio

void HVDeviceController::controlLED(const Dictionary& data) {
  logCall("controlLED:", dataText(data));
  device().controlLED(data);
}

void HVDeviceController::displayPrompt(const Dictionary& data) {
  logCall("displayPrompt:", dataText(data));
  const platform::Value* option = platform::lookup(data, kKey_Option);
  // A missing option and a bad one are reported differently: InvalidInput with "Missing option
  // input" here, and InputValueOutOfRange with "Invalid option" below. In both cases no prompt is
  // sent.
  if (option == nullptr) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_MissingOption);
    return;
  }
  const int64_t value = option->asInteger().value_or(-1);
  // Also catches an option without an integer value, which has become -1. The test runs on the
  // 64-bit value, before the narrowing to int.
  if (value < 0 || value >= kDisplayPromptOptionCount) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput_InputValueOutOfRange, invalidKeyMessage(kKey_Option));
    return;
  }
  Dictionary request = data;
  // Option 1 is sent as 277. The change is made in the copy, so the caller can reuse its
  // dictionary; shifting the original would make a second call fail the range check.
  request[kKey_Option] = kDisplayPromptOption_First + static_cast<int>(value);
  device().displayPrompt(request);
}

void HVDeviceController::cancelDisplayPrompt() {
  logCall("cancelDisplayPrompt");
  device().cancelDisplayPrompt();
}

void HVDeviceController::enableBluetoothByAudio_AutoEnableAudio() {
  logCall("enableBluetoothByAudio_AutoEnableAudio");
  // Bluetooth by audio concerns the link and not a reader command, so these three calls go to the
  // connection management instead of device().
  links().enableBluetoothByAudio_AutoEnableAudio();
}

void HVDeviceController::enableBluetoothByAudio() {
  logCall("enableBluetoothByAudio");
  links().enableBluetoothByAudio();
}

void HVDeviceController::disableBluetoothByAudio() {
  logCall("disableBluetoothByAudio");
  links().disableBluetoothByAudio();
}

// ---------------------------------------------------------------------------------------------------------------
// TLV and internal entries

std::optional<std::string> HVDeviceController::encodeTlv(const Dictionary& tagsAndValues) {
  logCall("encodeTlv:", " - data: " + HVLogRedaction::valueText("tlv", tagsAndValues));
  // Runs synchronously, and the optional is the only failure signal: no error callback is raised
  // from here.
  std::string tlv = getMainController().encodeTlv(tagsAndValues);
  // The encoder answers "" for a dictionary it refuses; only an empty dictionary encodes to "".
  if (tlv.empty() && !tagsAndValues.empty()) return std::nullopt;
  return tlv;
}

std::optional<platform::Dictionary> HVDeviceController::decodeTlv(const std::string& tlv) {
  logCall("decodeTlv:", " - tlv: " + HVLogRedaction::redactTLV(tlv));
  Dictionary decoded = getMainController().decodeTlv(tlv);
  // The mirror of encodeTlv. An empty string decodes to an empty dictionary and counts as success,
  // while a non-empty string that yields no tags becomes nullopt. Callers should test the optional
  // first and not just look for an empty dictionary.
  if (decoded.empty() && !tlv.empty()) return std::nullopt;
  return decoded;
}

void HVDeviceController::echo_Internal(const Bytes& data) {
  logCall("echo_Internal:", " - data: <" + std::to_string(data.size()) + " bytes>");
}

void HVDeviceController::init0x50() { getMainController().init0x50(true, "HVDeviceController init0x50"); }

void HVDeviceController::sendBT4DataWithoutCommandProtocol(const Bytes& /*data*/) {
  // Bluetooth LE readers take every byte through the command protocol; nothing is sent unframed.
}

// ---------------------------------------------------------------------------------------------------------------
// Secure PIN on glass

void HVDeviceController::setSPoCController(std::shared_ptr<ZazEvezov3_SpocLibrary> library) {
  logCall("setSPoCController:");
  // Stops a null library before the bridge is touched, so a controller that was set earlier stays
  // as it is. Past this point the pointer is moved into the bridge and must not be used here
  // again.
  if (!library) {
    TriggerCallback_onError(zaz3::kErrorType_InvalidInput, kError_InvalidSpocController);
    return;
  }
  // A refused handshake is reported by the bridge itself.
  (void)bridges().setSPoCController(std::move(library), sharedController().selfValue());
}

void HVDeviceController::setSPoCPinPadData(const platform::ExchangeDictionary& data) {
  // The pin pad data is passed on without any trace of its content in the log.
  logCall("setSPoCPinPadData:");
  bridges().setSPoCPinPadData(data);
}

void HVDeviceController::setupSPoCSecureSession(const platform::ExchangeDictionary& data) {
  logCall("setupSPoCSecureSession:");
  bridges().startSecureProvisioning(data);
}

void HVDeviceController::appDecommission() {
  logCall("appDecommission");
  bridges().appDecommission();
}

// Returns the bridge's answer directly and, unlike its neighbours, writes no debug line for the
// exchange.
platform::ExchangeDictionary HVDeviceController::genericDataExchange_SPoC(const platform::Value& request) {
  return bridges().genericDataExchange_SPoC(request);
}

void HVDeviceController::HVDeviceTC_onSPoCError(HVDeviceSPoCError error, const std::string& errorMessage) {
  // The delegate is called on the main queue whatever thread reports the error. Error and message
  // are captured by value, since the caller's string may be gone by the time the block runs. The
  // controller is captured as a plain pointer, so it has to outlive the queued block.
  platform::mainQueue().async([this, error, errorMessage] {
    if (isDebugLogEnabled()) {
      platform::Console::log(getDebugLogHeaderString_Callback(kCallback_onSPoCError) + " - errorType: " +
                             getSPoCErrorString(static_cast<int>(error)) + ", errorMessage: " + errorMessage);
    }
    // Fetched when the block runs and not when the error was reported, so a delegate set or
    // cleared in between is respected. One local is used for both the check and the call, so they
    // concern the same object.
    const auto receiver = delegate();
    // Delegate methods are optional: without a delegate, or with one that does not implement this
    // method, the error goes no further than the debug line. The null test must stay first.
    if (receiver && receiver->implements(HVDelegateMethod::onSPoCError)) receiver->onSPoCError(error, errorMessage);
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Over-the-air update

bool HVDeviceController::validateHVDeviceController(const Dictionary& controllerInfo) {
  return ZazEvezov3_MainController_Spoc::validateHVDeviceController(controllerInfo);
}

void HVDeviceController::setOTAController(std::shared_ptr<ZazEvezov3_OTALibrary> controller) {
  // Ownership is moved to the bridge. A null pointer is passed on too, in contrast to
  // setSPoCController, which refuses it.
  bridges().setOTAController(std::move(controller));
}

std::shared_ptr<ZazEvezov3_OTALibrary> HVDeviceController::getOTAController() const {
  return bridges().getOTAController();
}

void HVDeviceController::sendOTACommand(const Dictionary& data) { bridges().OTA_sendOTACommand(data); }

// The answer is the return value, so the calling library gets it in the same call and not through
// the delegate.
platform::Dictionary HVDeviceController::FromOTALib_exchangeOTAData(const Dictionary& data) {
  return bridges().FromOTALib_exchangeOTAData(data);
}

// ---------------------------------------------------------------------------------------------------------------
// The facade's own errors

void HVDeviceController::TriggerCallback_onError(int errorCode, const std::string& errorMessage) {
  // Reports errors found by the facade itself, such as a bad prompt option. The error is queued,
  // so a method that calls this must still return on its own; the calls above do so right away,
  // and their caller learns of the failure only through the callback.
  platform::mainQueue().async([this, errorCode, errorMessage] {
    // The code arrives in the global numbering, while the delegate and the name table expect the
    // facade's. A code without a mapping is logged by the converter and reaches the delegate as
    // error type 0, with the message unchanged.
    const int errorType = convertGlobalEnumToHVDeviceEnum(errorCode, "onError");
    if (isDebugLogEnabled()) {
      platform::Console::log(getDebugLogHeaderString_Callback("onError") + " - errorType: " +
                             getEnumString_HVDeviceErrorType(errorType) + ", errorMessage: " + errorMessage);
    }
    const auto receiver = delegate();
    if (receiver && receiver->implements(HVDelegateMethod::onError)) {
      receiver->onError(static_cast<HVDeviceErrorType>(errorType), errorMessage);
    }
  });
}

}  // namespace drennik
