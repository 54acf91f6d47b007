#pragma once
// A walk over the core framing that counts records without building them and hands on only the
// device records ('I'), as the probe frames them: how a whole recording is read for its device
// texts at the speed of the page cache.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tzor/format_kvd/framing.hpp"

namespace tzor::format_kvd {

inline constexpr std::uint8_t kDeviceRecordTag = 'I';

class CoreRecordWalk {
 public:
  using OnDeviceRecord = std::function<void(const PacketView& record)>;

  CoreRecordWalk();
  ~CoreRecordWalk();
  CoreRecordWalk(const CoreRecordWalk&) = delete;
  CoreRecordWalk& operator=(const CoreRecordWalk&) = delete;

  // Frames bytes[pos, size) as the probe does (a record, or one byte skipped) and stops at the
  // first incomplete record, whose position it returns; the bytes from there on belong to the
  // next call, in front of what follows them. Device records go to `on_device` in stream order.
  std::size_t frame(std::span<const std::uint8_t> bytes, std::size_t pos,
                    const OnDeviceRecord& on_device);

  // Complete records framed by every call so far.
  std::uint64_t records() const noexcept { return records_; }

 private:
  class Lanes;
  std::unique_ptr<Lanes> lanes_;
  std::uint64_t records_ = 0;
};

}  // namespace tzor::format_kvd
