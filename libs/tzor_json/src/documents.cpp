/*
 * Describes TimerStartInput as a JSON document with one field and parses body text into it.
 */
#include "tzor/json/timer_start_input.hpp"

namespace tzor::json {

const Doc<TimerStartInput>& TimerStartInput::json_doc() {
  using T = TimerStartInput;
  // Built on the first call and kept, so the returned reference stays valid.
  static const Doc<T> d("TimerStartInput", {
                                               field<&T::duration_ms>("duration_ms").left_off(),
                                           });
  return d;
}

std::expected<TimerStartInput, ReadError> TimerStartInput::deserialize(std::string_view body) {
  return read<TimerStartInput>(body);
}

}  // namespace tzor::json
