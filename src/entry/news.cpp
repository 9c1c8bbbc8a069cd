/*
 * Carries news between threads through one queue, with the lock guarding both the queue and the
 * closed flag.
 */
#include "entry/news.h"

namespace entry {

bool channel::send(news& x) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return false;
    queue_.push_back(std::move(x));
  }
  // Notified after the lock is released, so the woken reader need not wait for it.
  arrived_.notify_one();
  return true;
}

std::optional<news> channel::receive() {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is tested under the lock, so news sent before the wait is not missed.
  arrived_.wait(hold, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  news x = std::move(queue_.front());
  queue_.pop_front();
  return x;
}

std::vector<news> channel::close() {
  std::vector<news> left;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    left.reserve(queue_.size());
    for (news& x : queue_) left.push_back(std::move(x));
    queue_.clear();
  }
  // Wakes a waiting reader, which finds the queue empty and answers nothing.
  arrived_.notify_all();
  return left;
}

bool channel::closed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_;
}

}  // namespace entry
