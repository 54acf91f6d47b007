#pragma once
// A named command from a page, and the channel it is answered on exactly once.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tzor/json/value.hpp>

namespace tzor::studio {

// Answers a page's call once. Dropping it unanswered still answers (with an error), so no
// page promise is left waiting.
class Answer {
 public:
  // ok: payload is the JSON result; !ok: payload is the error text shown to the page.
  using Deliver = std::function<void(bool ok, std::string payload)>;

  explicit Answer(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  void ok(const json::Value& result);
  void ok_json(std::string json_text);
  void error(std::string text);
  bool answered() const { return !deliver_; }

 private:
  void send(bool ok, std::string payload);
  Deliver deliver_;
};

inline constexpr const char* kDroppedAnswerText = "command ended without an answer";

struct CommandMessage {
  std::string name;                  // compared byte for byte
  json::Value args;                  // the argument object (normal case)
  std::optional<std::string> bytes;  // a raw byte body instead of arguments
  std::string window_label;          // access information from the shell
  std::unique_ptr<Answer> answer;
};

}  // namespace tzor::studio
