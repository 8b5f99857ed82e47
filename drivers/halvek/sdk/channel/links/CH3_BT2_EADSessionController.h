#pragma once
// The byte pipe of the Bluetooth classic channel: one accessory session for one protocol string. Queued bytes are
// written to the session's output stream in blocks from a dedicated write thread ("threadBTv2"); everything that
// arrives on the input stream is handed up raw, on the thread whose run loop carries the streams (the thread that
// opened the session).
//
// The write buffer is touched only on the write thread (appends are posted there), so a write in progress never
// races a new append; partial writes leave the rest at the front of the buffer.
#include "drivers/halvek/DrennikExport.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Value.h"
#include "platform/accessory/Accessory.h"
#include "platform/accessory/Stream.h"
#include "platform/core/Mutex.h"
#include "platform/core/Thread.h"

namespace drennik {

// Events of the session (every method optional): error 0 the session could not be created, 2 a stream write failed.
class DRENNIK_EXPORT CH3_BT2_EADSessionControllerDelegate {
 public:
  virtual ~CH3_BT2_EADSessionControllerDelegate() = default;
  virtual void onBTv2Error(int32_t /*errorCode*/) {}
  virtual void onBTv2RawDataSent(const platform::Bytes& /*data*/) {}
  virtual void onBTv2RawDataReceived(const platform::Bytes& /*data*/) {}
};

class DRENNIK_EXPORT CH3_BT2_EADSessionController final : public platform::accessory::StreamDelegate {
 public:
  static CH3_BT2_EADSessionController& sharedController();
  // Closes the session and starts a new write thread (the old one belonged to the previous simulation).
  static void resetForTesting();
  // Closes the session and stops the write thread (before a simulation ends).
  static void tearDownForTesting();
  ~CH3_BT2_EADSessionController() override;

  void setupControllerForAccessory(const std::shared_ptr<platform::accessory::Accessory>& accessory,
                                   const std::string& protocolString);
  bool openSession();
  void closeSession();
  void writeBTv2Data(const platform::Bytes& data, int32_t maxSendDataBlockSize);
  // The first `count` bytes of the read buffer, removed from it; nullopt when fewer are buffered.
  std::optional<platform::Bytes> readBTv2Data(std::size_t count);
  std::size_t readBytesAvailable() const;

  // platform::accessory::StreamDelegate
  void handleEvent(platform::accessory::Stream& stream, platform::accessory::StreamEvent event) override;

  CH3_BT2_EADSessionControllerDelegate* delegate() const;
  void setDelegate(CH3_BT2_EADSessionControllerDelegate* delegate);
  // Stops reporting to `delegate` if it is the current one; waits for a report already under way.
  void forgetDelegate(const CH3_BT2_EADSessionControllerDelegate* delegate);
  std::shared_ptr<platform::accessory::Accessory> accessory() const;
  void setAccessory(std::shared_ptr<platform::accessory::Accessory> accessory);
  std::string protocolString() const;
  void setProtocolString(std::string protocol);
  bool hasSession() const;
  int32_t maxSendDataBlockSize() const;
  // Bytes queued and not yet written (asked on the write thread).
  std::size_t queuedWriteBytes();
  platform::Thread* threadBTv2() { return threadBTv2_.get(); }

 private:
  CH3_BT2_EADSessionController();
  void startWriteThread();
  void stopWriteThread();
  void performSelector_writeData();
  void writeRawBT2Data();
  void readRawBT2Data();
  // Runs `report` with the delegate, if there is one, under delegateLock_ (never while lock_ is held).
  template <class Report>
  void notifyDelegate(Report&& report) {
    std::lock_guard<platform::RecursiveMutex> g(delegateLock_);
    if (delegate_ != nullptr) report(*delegate_);
  }

  mutable platform::RecursiveMutex lock_;  // guards everything but the write buffer
  std::shared_ptr<platform::accessory::Accessory> accessory_;
  std::shared_ptr<platform::accessory::Session> session_;
  platform::RunLoop* streamLoop_ = nullptr;
  std::string protocolString_;
  platform::Bytes readBTv2Data_;
  // Held while a report runs, so that replacing the delegate never returns with a report still inside the old one.
  mutable platform::RecursiveMutex delegateLock_;
  CH3_BT2_EADSessionControllerDelegate* delegate_ = nullptr;  // guarded by delegateLock_
  int32_t maxSendDataBlockSize_ = 100;
  std::unique_ptr<platform::Thread> threadBTv2_;
  platform::Bytes writeData_;  // write thread only
  uint64_t sessionGeneration_ = 0;
};

}  // namespace drennik
