#pragma once
// Fresh memory faulted in on a thread of its own, a little ahead of the thread that fills it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace tzor::api::decode::detail {

// The channel road fills its largest lists front to back in step, one sample per list at a
// time, and the kernel's first touch of those pages (2 MiB at a time with huge pages) cost about
// as much as the decoding itself on the decoding thread. Here a thread of its own asks the
// kernel to populate each region up to `ahead` bytes past the element the filling thread last
// reported; the contents are not touched, so nothing the decode writes or reads changes. Where
// the kernel has no such request, or no thread can be had, the filling thread faults its pages
// in itself as before.
class PageWarmer {
 public:
  struct Region {
    void* data = nullptr;
    std::size_t bytes = 0;         // reserved bytes: never populated past these
    std::size_t element_size = 0;  // bytes of one element
  };

  PageWarmer(std::vector<Region> regions, std::size_t ahead);
  ~PageWarmer();
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  // Every region holds `elements` elements now.
  void filled(std::size_t elements) {
    if (elements <= filled_.load(std::memory_order_relaxed)) return;
    filled_.store(elements, std::memory_order_release);
    filled_.notify_one();
  }

  // Ends the thread; the regions may go away after.
  void stop();

 private:
  void run();

  std::vector<Region> regions_;
  std::vector<std::size_t> done_;  // bytes from each region's start populated, page aligned
  std::size_t ahead_;
  std::atomic<std::size_t> filled_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tzor::api::decode::detail
