#pragma once
// A record's link to another record, used like the std::shared_ptr it stands for. Replies mostly give a linked
// record as its id alone; such a link keeps only the id and builds the record (empty but for that id) the first time
// it is read, so a page of records does not carry a full record per link that nobody looks at.
// Copies share one record, as shared_ptr copies do. Reading one link from several threads at once is safe: the
// record is built once and every reader gets that one.
#include "gateway_client/TelvoraExport.h"
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

template <typename R>
class TELVORA_EXPORT TelvoraRef {
 public:
  TelvoraRef() noexcept = default;
  TelvoraRef(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): reads like shared_ptr
  TelvoraRef(std::shared_ptr<R> record) noexcept : record_(std::move(record)) {}  // NOLINT(google-explicit-constructor)

  // A link given by id only: the record R(id) is built on first access.
  [[nodiscard]] static TelvoraRef byId(std::string id) {
    TelvoraRef ref;
    ref.pending_ = std::make_shared<Pending>(std::move(id));
    return ref;
  }

  // Builds the record of an id-only link if it is not built yet.
  R* get() const {
    if (pending_) return pending_->record();
    return record_.get();
  }
  R& operator*() const { return *get(); }
  R* operator->() const { return get(); }
  explicit operator bool() const noexcept { return pending_ != nullptr || record_ != nullptr; }

  // Shares ownership of the record with this link (building it first if needed).
  operator std::shared_ptr<R>() const {  // NOLINT(google-explicit-constructor)
    if (pending_) return std::shared_ptr<R>(pending_, pending_->record());
    return record_;
  }
  std::shared_ptr<R> shared() const { return *this; }

  // The id of an id-only link whose record is not built yet, else nullptr: lets a link be written back as its id
  // without building the record.
  const std::string* unbuiltId() const noexcept {
    if (pending_ && !pending_->built()) return &pending_->id;
    return nullptr;
  }

  void reset() noexcept {
    record_.reset();
    pending_.reset();
  }

  friend bool operator==(const TelvoraRef& ref, std::nullptr_t) noexcept { return !ref; }
  friend bool operator==(const TelvoraRef& a, const TelvoraRef& b) { return a.get() == b.get(); }

 private:
  // The id of an id-only link and, once read, the record built from it, owned here.
  struct Pending {
    explicit Pending(std::string i) : id(std::move(i)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { delete built_.load(std::memory_order_acquire); }

    bool built() const noexcept { return built_.load(std::memory_order_acquire) != nullptr; }

    // Readers that race here each build a record; the first to publish wins and the others drop theirs.
    R* record() {
      R* current = built_.load(std::memory_order_acquire);
      if (current != nullptr) return current;
      auto fresh = std::make_unique<R>(id);
      if (built_.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        return fresh.release();
      }
      return current;
    }

    const std::string id;

   private:
    std::atomic<R*> built_{nullptr};
  };

  std::shared_ptr<R> record_;         // a link given whole (or assigned); empty while pending_ is set
  std::shared_ptr<Pending> pending_;  // an id-only link
};
