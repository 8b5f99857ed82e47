/*
 * Puts a test on the far side of two interfaces the SDK calls. A library message is split into
 * type and data, stored, and then answered from the scripted fields, so it shows in the record
 * before its answer is worked out. The update object's callbacks return nothing, so it just keeps
 * notes. Readers of both records return copies taken under the object's mutex, and the filtered
 * views are built from those copies, so a test can look while other threads are still calling in.
 */
#pragma once
// Scripted stand-ins for the application's secure-PIN-on-glass library and over-the-air-update object: each
// records what the SDK sent it and answers from a script.
#include <functional>
#include <memory>
#include <vector>

#include "drivers/halvek/sdk/emv/ZazEvezov3_OTALibrary.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocCodes.h"
#include "drivers/halvek/sdk/emv/ZazEvezov3_SpocLibrary.h"
#include "platform/core/Mutex.h"

namespace zaz_test {

namespace spoc = drennik::zaz3::spoc;
using platform::ExchangeDictionary;

class FakeSpocLibrary final : public drennik::ZazEvezov3_SpocLibrary {
 public:
  // The library's answer to the set-up request (the handshake entry) and to everything else.
  platform::Value setupAnswer = ExchangeDictionary{{spoc::kHandshakeIn, spoc::kHandshakeInValue}};
  std::function<platform::Value(int64_t type, const ExchangeDictionary& data)> answer;
  // Verdict for execution-permission requests (none: the library gives none) and the update-in-progress flag.
  std::optional<int64_t> verdict;
  bool otaInProgress = false;

  platform::Value genericDataExchange_HVDevice(const ExchangeDictionary& envelope) override {
    const int64_t type = platform::integerFor(envelope, spoc::kType).value_or(-1);
    const ExchangeDictionary* found = platform::exchangeDictionaryFor(envelope, spoc::kData);
    // A copy, so that erasing the library below leaves the caller's envelope as it was. Missing
    // data becomes an empty dictionary and the message is still recorded.
    ExchangeDictionary data = found != nullptr ? *found : ExchangeDictionary{};
    {
      platform::MutexLock g(m_);
      // The set-up names the library itself: kept weakly, so the record does not keep the library alive.
      if (const platform::Value* offered = platform::lookup(data, spoc::kKey_Library)) {
        offeredLibrary_ = offered->objectAs<drennik::ZazEvezov3_SpocLibrary>();
        data.erase(spoc::kKey_Library);
      }
      received_.push_back({type, data});
    }
    const auto request = platform::integerFor(data, spoc::kKey_RequestCode);
    // The order matters: setupAnswer wins over a custom answer, and a custom answer, once set,
    // hides verdict and otaInProgress. The lock is released by now, so answer may itself call
    // received() or clear().
    if (type == spoc::kOut_Request && request == spoc::kRequest_Setup) return setupAnswer;
    if (answer) return answer(type, data);
    if (type == spoc::kOut_Request &&
        (request == spoc::kRequest_ExecPermission || request == spoc::kRequest_ExecPermission_StartEmv)) {
      // With no verdict the reply lacks the permission entry altogether, which differs from a
      // verdict of 0.
      return verdict ? platform::Value(ExchangeDictionary{{spoc::kKey_ExecPermission, *verdict}}) : ExchangeDictionary{};
    }
    if (type == spoc::kOut_StatusFlagQuery) return ExchangeDictionary{{spoc::kKey_StatusFlagValue, otaInProgress}};
    return ExchangeDictionary{};
  }

  struct Message {
    int64_t type;
    ExchangeDictionary data;
  };
  std::vector<Message> received() const {
    platform::MutexLock g(m_);
    return received_;
  }
  // The messages of one type.
  std::vector<ExchangeDictionary> ofType(int64_t type) const {
    std::vector<ExchangeDictionary> out;
    for (const auto& m : received()) {
      if (m.type == type) out.push_back(m.data);
    }
    return out;
  }
  // The request codes asked so far.
  std::vector<int64_t> requests() const {
    std::vector<int64_t> out;
    // A request without a code shows as -1, so the result has one entry per recorded request.
    for (const auto& d : ofType(spoc::kOut_Request)) out.push_back(platform::integerFor(d, spoc::kKey_RequestCode).value_or(-1));
    return out;
  }
  std::vector<int64_t> callbackReports() const {
    std::vector<int64_t> out;
    for (const auto& d : ofType(spoc::kOut_CallbackReport)) out.push_back(platform::integerFor(d, spoc::kKey_CallbackCode).value_or(-1));
    return out;
  }
  // Forgets the messages but keeps offeredLibrary_ and the scripted answers, so a test can clear
  // after the set-up.
  void clear() {
    platform::MutexLock g(m_);
    received_.clear();
  }
  // The library the set-up request named.
  std::shared_ptr<drennik::ZazEvezov3_SpocLibrary> offeredLibrary() const {
    platform::MutexLock g(m_);
    // Null if no library was named or if the named one has since been destroyed.
    return offeredLibrary_.lock();
  }

 private:
  mutable platform::Mutex m_;
  std::vector<Message> received_;
  std::weak_ptr<drennik::ZazEvezov3_SpocLibrary> offeredLibrary_;
};

// Answers true to the four implements questions, so a caller that checks them first isn't turned
// away.
class FakeOtaObject final : public drennik::ZazEvezov3_OTALibrary {
 public:
  bool implementsReceiveOTAResponse() const override { return true; }
  void receiveOTAResponse(const platform::Dictionary& response) override { note("response", response); }
  bool implementsUpdateConnectionStatus() const override { return true; }
  void updateConnectionStatus(const platform::Dictionary& status) override { note("status", status); }
  bool implementsInstantStopOtaAction() const override { return true; }
  // Carries no data, so of("stop") gives one empty dictionary per stop and its size counts them.
  void instantStopOtaAction() override { note("stop", {}); }
  bool implementsHandleSessionError() const override { return true; }
  void handleSessionError(const platform::Dictionary& error) override { note("sessionError", error); }

  struct Note {
    std::string what;
    platform::Dictionary data;
  };
  std::vector<Note> notes() const {
    platform::MutexLock g(m_);
    return notes_;
  }
  std::vector<platform::Dictionary> of(const std::string& what) const {
    std::vector<platform::Dictionary> out;
    for (const auto& n : notes()) {
      if (n.what == what) out.push_back(n.data);
    }
    return out;
  }

 private:
  // The strings passed as what are matched exactly by of(), so a changed spelling would make it
  // return nothing.
  void note(const std::string& what, const platform::Dictionary& data) {
    platform::MutexLock g(m_);
    notes_.push_back({what, data});
  }
  mutable platform::Mutex m_;
  std::vector<Note> notes_;
};

}  // namespace zaz_test
