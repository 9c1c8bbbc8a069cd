#pragma once
// What the reporter hears from the reading threads and the checker, and the
// channel that carries it: unbounded, first in first out, safe to send on
// from any thread, with one reader that waits for the next news.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "analyzer/note.h"

namespace entry {

struct news {
  enum class kind : uint8_t { noted, read, ended };

  kind what = kind::ended;
  analyzer::note made;  // for `noted`
  uint32_t file = 0;    // for `read`

  static news noted(analyzer::note&& n) {
    news x;
    x.what = kind::noted;
    x.made = std::move(n);
    return x;
  }
  static news read(uint32_t file) {
    news x;
    x.what = kind::read;
    x.file = file;
    return x;
  }
  static news ended() { return news{}; }
};

// A mutex-protected queue; the reader waits until news has come or the
// channel is closed.
class channel {
 public:
  // Queues the news; false when the channel is closed, and the news is then
  // left with the caller (`x` is not moved from).
  bool send(news& x);
  bool send(news&& x) { return send(x); }

  // The next news, waiting for it; nothing once the channel is closed and
  // its queue empty.
  std::optional<news> receive();

  // Refuses every later send and answers what was still queued, in order.
  std::vector<news> close();

  bool closed() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<news> queue_;
  bool closed_ = false;
};

}  // namespace entry
