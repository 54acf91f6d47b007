#pragma once
// The single-device time command line that device and gateway time setting both send.

#include <cstdint>
#include <string>

namespace tzor::ops_runtime::api {

struct TimeSyncCommand {
  std::string command_text;  // "{epoch_ms}U"
  std::string payload_hex;
  std::size_t payload_len_bytes = 0;
  std::string command;  // the single-device line carrying command_text
};
TimeSyncCommand build_time_sync_command(std::uint16_t device_id, std::int64_t epoch_ms);

}  // namespace tzor::ops_runtime::api
