#include <string>
#include <system_error>

#include "tzor/api/decode/decode_session.hpp"

namespace tzor::api::decode {

namespace {
// The decoder reports a system failure by its description alone; the number is recovered from
// the description so the cause reads like every other system cause of the worker.
std::string with_os_number(const std::string& description) {
  for (int n = 1; n < 134; ++n)
    if (std::generic_category().message(n) == description)
      return os_error_text(std::error_code(n, std::generic_category()));
  return description;
}
}  // namespace

WorkerError from_decode_error(const DecodeError& e) {
  if (e.cause.empty()) return WorkerError::plain(with_os_number(e.message));
  return WorkerError{e.message, {with_os_number(e.cause)}};
}

}  // namespace tzor::api::decode
