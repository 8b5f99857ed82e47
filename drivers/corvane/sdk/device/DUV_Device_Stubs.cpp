// Placeholder bodies of the transaction and configuration commands until each is built.
#include "drivers/corvane/sdk/device/DUV_Device.h"

namespace morvask {

// Answers each command here at once with kRcNotAvailable, without reaching the reader or changing
// any state. The code is the same one that the keypad and swipe commands return for an unsupported
// reader type, so a caller cannot tell the two cases apart by it. Response pointers are not
// touched: null is accepted, and whatever the target held before the call is still there after it.
// The void casts only keep the compiler from warning about unused parameters.
uint32_t DUV_Device::ctls_getConfigurationGroup(int32_t group, platform::Dictionary* response) { (void)group; (void)response; return duv::kRcNotAvailable; }
// The block is not looked at, so nullopt, an empty block and a full one all get the same code.
uint32_t DUV_Device::ctls_setConfigurationGroup(const std::optional<Bytes>& tlv) { (void)tlv; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_removeConfigurationGroup(int32_t group) { (void)group; return duv::kRcNotAvailable; }
// The list is not cleared either; a caller that reuses a vector still sees its old entries and
// must go by the return code, not by the size.
uint32_t DUV_Device::ctls_retrieveAIDList(std::vector<Bytes>* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_retrieveApplicationData(const std::optional<std::string>& AID, platform::Dictionary* response) { (void)AID; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_setApplicationData(const std::optional<Bytes>& tlv) { (void)tlv; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_removeApplicationData(const std::optional<std::string>& AID) { (void)AID; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_retrieveTerminalData(Bytes* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_setTerminalData(const std::optional<Bytes>& tlv) { (void)tlv; return duv::kRcNotAvailable; }
// Neither the key nor the response is examined, so a missing key is not reported as an invalid
// parameter.
uint32_t DUV_Device::ctls_retrieveCAPK(const std::optional<Bytes>& key, Bytes* response) { (void)key; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_setCAPK(const std::optional<Bytes>& key) { (void)key; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_removeCAPK(const std::optional<Bytes>& key) { (void)key; return duv::kRcNotAvailable; }
// Nothing is removed, so callers must not take the return from this call as a sign that the reader
// holds no keys.
uint32_t DUV_Device::ctls_removeAllCAPK() {  return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_retrieveCAPKRIDList(Bytes* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_retrieveCAPKRIDIndexes(const std::optional<Bytes>& RID, Bytes* response) { (void)RID; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::ctls_retrieveCAPKList(std::vector<Bytes>* response) { (void)response; return duv::kRcNotAvailable; }
// All three texts are ignored, and neither the name nor the password of the reader changes.
uint32_t DUV_Device::config_setBluetoothParameters(const std::optional<std::string>& name, const std::optional<std::string>& oldPW, const std::optional<std::string>& newPW) { (void)name; (void)oldPW; (void)newPW; return duv::kRcNotAvailable; }
// Answers false for every text, "123" and the empty one included, so a false from here says
// nothing about the characters.
bool DUV_Device::IsDigitsOnly(const std::string& text) { (void)text; return false; }
uint32_t DUV_Device::retrieveApplicationDataRezIdo(const std::string& AID, platform::Dictionary* response) { (void)AID; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeApplicationData(const std::optional<std::string>& AID) { (void)AID; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setApplicationDataRezIdo(const std::string& AID, const platform::Dictionary& configData) { (void)AID; (void)configData; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveTerminalDataRezIdo(platform::Dictionary* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeTerminalData() {  return duv::kRcNotAvailable; }
uint32_t DUV_Device::setTerminalDataRezIdo(const platform::Dictionary& tags) { (void)tags; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveAIDList(std::vector<std::string>* response) { (void)response; return duv::kRcNotAvailable; }
// The record pointer is not set, so there is nothing to release afterwards. A caller should start
// it as null, or it will still hold its earlier value.
uint32_t DUV_Device::retrieveCAPK(const std::string& RID, const std::string& index, CAPKRecord** response) { (void)RID; (void)index; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveCAPKFile(const std::string& RID, const std::string& index, Bytes* response) { (void)RID; (void)index; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeCAPK(const std::string& RID, const std::string& index) { (void)RID; (void)index; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setCAPK(const CAPKRecord& key) { (void)key; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setCAPKFile(const Bytes& file) { (void)file; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveCAPKList(std::vector<std::string>* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveCRLList(std::vector<Bytes>* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeCRLList() {  return duv::kRcNotAvailable; }
uint32_t DUV_Device::setCRLEntries(const Bytes& entries) { (void)entries; return duv::kRcNotAvailable; }
// The number behind the pointer stays as it was; read it only after a successful return.
uint32_t DUV_Device::getTerminalMajorConfiguration(uint32_t* configuration) { (void)configuration; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setTerminalMajorConfiguration(int32_t configuration) { (void)configuration; return duv::kRcNotAvailable; }
// Chosen by its argument: a LegacyAIDRecord comes here, while the contactless setter with raw TLV
// data has a name of its own.
uint32_t DUV_Device::setApplicationData(const LegacyAIDRecord& record) { (void)record; return duv::kRcNotAvailable; }
uint32_t DUV_Device::retrieveApplicationData(const std::string& AID, LegacyAIDRecord* response) { (void)AID; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setTerminalData(const LegacyTerminalRecord& record) { (void)record; return duv::kRcNotAvailable; }
// No field of the record is filled or reset, so one declared without initial values stays that
// way.
uint32_t DUV_Device::retrieveTerminalData(LegacyTerminalRecord* response) { (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::setCRL(const CRLEntry& entry) { (void)entry; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeCRLUnit(const CRLEntry& entry) { (void)entry; return duv::kRcNotAvailable; }
uint32_t DUV_Device::removeCRL(const CRLEntry& entry) { (void)entry; return duv::kRcNotAvailable; }
// An untouched list is not the same as an empty one: the return code alone tells that no entries
// were read.
uint32_t DUV_Device::retrieveCRLForRID(const std::string& RID, std::vector<CRLEntry>* response) { (void)RID; (void)response; return duv::kRcNotAvailable; }
// No frame is built or sent, and response stays unchanged for every command and subcommand.
uint32_t DUV_Device::sendIDGCommand(uint8_t command, uint8_t subCommand, const std::optional<Bytes>& data, Bytes* response) { (void)command; (void)subCommand; (void)data; (void)response; return duv::kRcNotAvailable; }
uint32_t DUV_Device::uploadJPEG(const std::optional<Bytes>& picture) { (void)picture; return duv::kRcNotAvailable; }
// The corner coordinates are not checked, so their order and range make no difference to the
// result.
uint32_t DUV_Device::showJPEG(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { (void)x0; (void)y0; (void)x1; (void)y1; return duv::kRcNotAvailable; }
// Returns immediately, with no waiting; a caller cannot rely on any time having passed.
void DUV_Device::waitForReset() {   }
// Has no effect, on the event type or on anything else.
void DUV_Device::timeoutError5() {   }

}  // namespace morvask
