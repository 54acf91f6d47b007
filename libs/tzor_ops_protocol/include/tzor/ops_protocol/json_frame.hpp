#pragma once
// JSON text datagrams: one object per datagram, its "kind" naming the record it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tzor/ops_protocol/ingest_message.hpp"

namespace tzor::ops_protocol {

// The cheap test run before any parsing: valid UTF-8 whose first non-white-space character is
// "{". Binary frames stop here.
bool looks_like_json_object(std::string_view bytes) noexcept;

// One message, or nothing for anything that is not an accepted JSON frame. Pure: no log, no
// state. The source is moved into the message only when one is returned; on nothing the
// caller's text is untouched and can go on to the binary decoders.
std::optional<IngestMessage> decode_json_frame(std::string_view bytes, std::string&& source,
                                               std::int64_t rx_ms);

}  // namespace tzor::ops_protocol
