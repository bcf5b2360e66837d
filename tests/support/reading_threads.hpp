#pragma once
// The threads that read files (pread) while an instance lives, seen through the
// system-call seam's fault hook. Only one hook can be set at a time.
#include <mutex>
#include <set>
#include <thread>

#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift::testing {

class ReadingThreads {
public:
    ReadingThreads()
        : hook_([this](sys::Call call) {
              if (call == sys::Call::pread) {
                  std::lock_guard guard(lock_);
                  threads_.insert(std::this_thread::get_id());
              }
              return 0;
          }) {}

    std::set<std::thread::id> seen() const {
        std::lock_guard guard(lock_);
        return threads_;
    }

private:
    mutable std::mutex lock_;
    std::set<std::thread::id> threads_;
    sys::ScopedFaultHook hook_; // last: cleared before the set it writes goes
};

} // namespace usbmelodrift::testing
