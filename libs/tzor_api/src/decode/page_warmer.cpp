#include "page_warmer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace tzor::api::decode::detail {

namespace {

// Populated a huge page at a time: a request that ends inside one would split it.
constexpr std::uintptr_t kStep = std::uintptr_t{2} << 20;

}  // namespace

PageWarmer::PageWarmer(std::vector<Region> regions, std::size_t ahead)
    : regions_(std::move(regions)), done_(regions_.size(), 0), ahead_(ahead) {
#ifdef MADV_POPULATE_WRITE
  if (regions_.empty()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the decode faults its pages in itself.
  }
#endif
}

PageWarmer::~PageWarmer() {
  stop();
}

void PageWarmer::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  filled_.fetch_add(1, std::memory_order_release);  // wakes the wait below
  filled_.notify_one();
  thread_.join();
}

void PageWarmer::run() {
#ifdef MADV_POPULATE_WRITE
  std::size_t seen = 0;
  for (;;) {
    filled_.wait(seen, std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = filled_.load(std::memory_order_acquire);
    for (std::size_t r = 0; r < regions_.size(); ++r) {
      const Region& region = regions_[r];
      const auto start = reinterpret_cast<std::uintptr_t>(region.data);
      // The first page boundary past the wanted end, within the reservation's last whole page.
      const std::size_t want = std::min(region.bytes, seen * region.element_size + ahead_);
      const std::uintptr_t end_page = (start + region.bytes) & ~std::uintptr_t{4095};
      const std::uintptr_t to = std::min(end_page, (start + want + kStep - 1) & ~(kStep - 1));
      std::uintptr_t from = (start + done_[r] + 4095) & ~std::uintptr_t{4095};
      while (from < to) {
        if (stopping_.load(std::memory_order_acquire)) return;
        const std::uintptr_t next = std::min(to, (from + kStep) & ~(kStep - 1));
        if (::madvise(reinterpret_cast<void*>(from), next - from, MADV_POPULATE_WRITE) != 0)
          return;  // refused here: the decode faults the rest in itself
        from = next;
        done_[r] = from - start;
      }
    }
  }
#endif
}

}  // namespace tzor::api::decode::detail
