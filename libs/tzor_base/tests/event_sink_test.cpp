/*
 * Checks that the recording sink keeps delivered events in order, filters payloads by event name,
 * and counts failed emissions without recording them. Events go in through the base interface,
 * while failure is switched on the concrete sink.
 */
#include "tzor/base/event_sink.hpp"

#include <gtest/gtest.h>

namespace tzor::base {
namespace {

TEST(EventSink, RecordingSinkKeepsDeliveredEventsAndReportsFailures) {
  RecordingEventSink sink;
  EventSink& handle = sink;
  EXPECT_TRUE(handle.emit("devices/updated", R"({"a":1})"));
  sink.set_failing(true);
  EXPECT_FALSE(handle.emit("devices/updated", R"({"a":2})"));
  sink.set_failing(false);
  EXPECT_TRUE(handle.emit("score/updated", "null"));
  EXPECT_TRUE(handle.emit("devices/updated", R"({"a":3})"));

  const std::vector<EmittedEvent> expected = {{"devices/updated", R"({"a":1})"},
                                              {"score/updated", "null"},
                                              {"devices/updated", R"({"a":3})"}};
  EXPECT_EQ(sink.events(), expected);
  EXPECT_EQ(sink.payloads("devices/updated"),
            (std::vector<std::string>{R"({"a":1})", R"({"a":3})"}));
  // The payload with 2 was refused while failing was on, so it appears here and in neither list
  // above.
  EXPECT_EQ(sink.failed_count(), 1u);
  sink.clear();
  EXPECT_TRUE(sink.events().empty());

  NullEventSink null_sink;
  EXPECT_TRUE(static_cast<EventSink&>(null_sink).emit("x", "{}"));
}

}  // namespace
}  // namespace tzor::base
