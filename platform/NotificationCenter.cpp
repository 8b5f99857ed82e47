/*
 * Keeps a list of observers and calls the matching ones on the posting thread. The mutex guards
 * the list and the token counter but is not held while a callback runs, so a callback may post,
 * add or remove. To allow that, post works from a snapshot of tokens and shared callbacks, and
 * looks up each token in the live list just before its call.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <mutex>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;  // never destroyed: a driver's threads may still use it during exit
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Callback callback,
                                                          const void* object) {
  MutexLock guard(mutex_);
  const Token token = nextToken_++;
  entries_.push_back(Entry{token, name, object, std::make_shared<Callback>(std::move(callback))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  // Declared before the guard because locals are destroyed in reverse order: the callback's
  // captures may have destructors that call back into this class.
  std::shared_ptr<Callback> dropped;  // destroyed outside the lock
  MutexLock guard(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
  if (it != entries_.end()) {
    dropped = std::move(it->callback);
    entries_.erase(it);
  }
}

void NotificationCenter::post(const std::string& name, const Dictionary& userInfo, const void* object) {
  // An observer added during the round is not in the snapshot and waits for the next post. The
  // shared pointer keeps a callback alive if its observer is removed while it runs.
  std::vector<std::pair<Token, std::shared_ptr<Callback>>> matching;
  {
    MutexLock guard(mutex_);
    for (const Entry& e : entries_) {
      if (e.name == name && (e.object == nullptr || e.object == object)) matching.emplace_back(e.token, e.callback);
    }
  }
  const Notification note{name, object, userInfo};
  for (auto& entry : matching) {
    const Token token = entry.first;
    {
      // An observer removed by an earlier one in this round is skipped.
      MutexLock guard(mutex_);
      if (std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; })) continue;
    }
    (*entry.second)(note);
  }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  MutexLock guard(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

void NotificationCenter::resetForTesting() {
  std::vector<Entry> dropped;
  MutexLock guard(mutex_);
  dropped.swap(entries_);
}

}  // namespace platform
