#pragma once
// The audio reader's long work, run as operations on its task queue: the connect task probes for a reader; the
// listening task receives every frame while the reader is connected. Both share the receive loop: record, take
// 0.2 s chunks from the blocking queue, decode them, route the frames.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "drivers/corvane/MorvaskExport.h"
#include "drivers/corvane/sdk/device/DUV_JackAnswer.h"
#include "drivers/corvane/sdk/rezido/BQ1.h"
#include "drivers/corvane/sdk/rezido/RezIdoResult.h"
#include "platform/Value.h"

namespace morvask {
class RezIdo;
}

namespace morvask::rezido {

struct MORVASK_EXPORT TaskArgs {
  std::shared_ptr<BQ1> bq;
  double duration = 0.0;
  std::string cmd_cmd;
};

class MORVASK_EXPORT TaskBase1 {
 public:
  explicit TaskBase1(RezIdo& reader) : reader_(reader) {}
  virtual ~TaskBase1() = default;
  TaskBase1(const TaskBase1&) = delete;
  TaskBase1& operator=(const TaskBase1&) = delete;

  virtual void main() = 0;
  void setArgs(TaskArgs args) { ta_ = std::move(args); }
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_.load(); }

  // Records and decodes until a limit (seconds; 0 or less: none), a cancel, or (connect probing) an answer.
  // {1, nil} without audio input, {9, nil} when cancelled, else the command result.
  RezIdoResult recordDecode(double limitSeconds);
  // Routes one decoded frame by what the link is busy with.
  void CheckAllReceivedData(const platform::Bytes& burst);
  // The reply check of the current mode: ReVOdank2 in VU3300 or key-load mode, else legacy.
  [[nodiscard]] static std::optional<platform::Bytes> CheckCMD_Response(std::span<const uint8_t> frame);
  // The reply format the command in flight waits for, by mode.
  [[nodiscard]] static duv::JackReplyFormat replyFormat();
  // The result of a whole answer: its checked reply (a key-load reply as it came), or {1, nil} when it does not
  // pass the check of its format.
  [[nodiscard]] static RezIdoResult CommandAnswer(std::span<const uint8_t> answer);

 protected:
  RezIdo& reader_;
  TaskArgs ta_;

 private:
  std::atomic<bool> cancelled_{false};
};

class MORVASK_EXPORT TaskConnect1 final : public TaskBase1 {
 public:
  using TaskBase1::TaskBase1;
  void main() override;
  // When cancelled: running task 0, true.
  bool doCancel();

 private:
  // One probe and its answer.
  RezIdoResult probe(const std::string& hex);
};

class MORVASK_EXPORT TaskICCNotify1 final : public TaskBase1 {
 public:
  using TaskBase1::TaskBase1;
  void main() override;
  void doStop();
};

}  // namespace morvask::rezido
