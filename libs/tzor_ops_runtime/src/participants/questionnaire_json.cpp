/*
 * Turns questionnaire request data into the JSON that is kept: answers are expanded and merged,
 * progress is stamped, and ids and status words are checked. Each function works only on its
 * arguments and returns a new value or an error, and nothing is stored here. A status should go
 * through normalize_questionnaire_status before questionnaire_progress_json, which compares it
 * with "completed" exactly.
 */
#include "participants/questionnaire_json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "tzor/base/unicode.hpp"

namespace tzor::ops_runtime::participants {

using json::Value;

namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Optional sign, digits, optional fraction and exponent, nothing else.
bool decimal_number(std::string_view t) {
  // The digits lambda moves this shared index, so each check starts where the last one stopped.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    fraction = digits();
  }
  // One side of the point may be empty but not both: "5." and ".5" pass, "." and "+" do not.
  if (whole + fraction == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

}  // namespace

// Only top-level values that are objects are expanded. With the mapping {"q":{"a":"fa","b":"fb"}},
// the section {"q":["a; x"]} becomes {"fa":1,"fb":0}. An answer that is not an array counts as
// nothing selected, so its fields all become 0.
Value merge_json_maps(Value document, const Value& mapping) {
  if (!mapping.is_object() || mapping.as_object().empty() || !document.is_object()) return document;
  Value result = Value::object();
  for (auto& [key, value] : document.as_object()) {
    if (!value.is_object()) {
      result[key] = std::move(value);
      continue;
    }
    Value section = std::move(value);
    for (const auto& [question, options] : mapping.as_object()) {
      if (!options.is_object()) continue;
      const Value* answer = section.find(question);
      if (!answer) continue;
      std::set<std::string, std::less<>> selected;
      if (answer->is_array())
        for (const auto& e : answer->as_array()) {
          if (!e.is_string()) continue;
          std::string_view text = e.as_string();
          // Without a ';' find gives npos, and substr then keeps the whole text.
          text = base::trim(text.substr(0, text.find(';')));
          if (!text.empty()) selected.emplace(text);
        }
      std::vector<std::pair<std::string, Value>> fields;
      for (const auto& [option, field] : options.as_object()) {
        if (!field.is_string() || field.as_string().empty()) continue;
        fields.emplace_back(field.as_string(), Value(selected.count(option) ? 1 : 0));
      }
      // The question is erased before its fields are written, so a field that bears the question's
      // own name survives.
      section.as_object().erase(question);
      for (auto& [name, v] : fields) section[name] = std::move(v);
    }
    result[key] = std::move(section);
  }
  return result;
}

std::expected<std::optional<std::string>, std::string> validate_questionnaire_id(
    const std::optional<std::string>& id, const Value& document) {
  std::optional<std::string> candidate;
  // A blank id counts as absent. The lone key is not trimmed, so " a" is refused as a key but
  // becomes "a" as an id.
  if (id && !base::trim(*id).empty())
    candidate = std::string(base::trim(*id));
  else if (document.is_object() && document.as_object().size() == 1)
    candidate = document.as_object().begin()->first;
  if (!candidate) return std::optional<std::string>{};
  bool ok = !candidate->empty() && candidate->size() <= 64;
  for (char c : *candidate) ok = ok && id_char(c);
  if (!ok)
    return std::unexpected(
        std::string("questionnaire_id must be 1..=64 ASCII letters, digits, '.', '_' or '-'"));
  return candidate;
}

Value merge_json_object(Value stored, Value incoming) {
  if (!incoming.is_object()) return incoming;
  // Stored {"a":{"x":1,"y":2}} with incoming {"a":{"y":3}} gives {"a":{"x":1,"y":3}}.
  Value result = stored.is_object() ? std::move(stored) : Value::object();
  for (auto& [key, value] : incoming.as_object()) {
    Value* existing = result.find(key);
    if (existing && existing->is_object() && value.is_object()) {
      for (auto& [inner, v] : value.as_object()) (*existing)[inner] = std::move(v);
    } else {
      result[key] = std::move(value);
    }
  }
  return result;
}

Value questionnaire_progress_json(Value progress, const std::string& id, const std::string& status,
                                  std::int64_t now_ms) {
  Value result = progress.is_object() ? std::move(progress) : Value::object();
  // The first start time survives later updates. It must be read before the old entry is replaced
  // below; a missing, non-integer or too large value gives now_ms.
  std::int64_t started = now_ms;
  if (const Value* old = result.find(id); old && old->is_object())
    if (const Value* s = old->find("started_at_ms")) {
      if (s->kind() == json::Kind::Negative)
        started = s->as_negative();
      else if (s->kind() == json::Kind::Unsigned &&
               s->as_unsigned() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        started = static_cast<std::int64_t>(s->as_unsigned());
    }
  // completed_at_ms is null for any other status, so going back to in_progress clears it, and a
  // repeated "completed" moves it to now_ms.
  result[id] = Value::object(
      {{"completed_at_ms", status == "completed" ? Value(static_cast<long long>(now_ms)) : Value()},
       {"questionnaire_id", Value(id)},
       {"started_at_ms", Value(static_cast<long long>(started))},
       {"status", Value(status)},
       {"updated_at_ms", Value(static_cast<long long>(now_ms))}});
  return result;
}

std::expected<std::string, std::string> normalize_questionnaire_status(
    const std::optional<std::string>& status) {
  if (!status) return std::string("in_progress");
  std::string s(base::trim(*status));
  // Matching is case sensitive: "Done" is refused.
  if (s.empty() || s == "in_progress" || s == "in-process" || s == "active" || s == "started")
    return std::string("in_progress");
  if (s == "completed" || s == "complete" || s == "done" || s == "finished")
    return std::string("completed");
  return std::unexpected("invalid questionnaire status '" + s +
                         "', expected in_progress or completed");
}

std::optional<float> electrode_distance_hint(const Value& payload) {
  const Value* q3 = payload.is_object() ? payload.find("q3") : nullptr;
  if (!q3 || !q3->is_string()) return std::nullopt;
  std::string text(base::trim(q3->as_string()));
  // strtof alone would also take "inf", hexadecimal, or the 12 of "12 mm".
  if (!decimal_number(text)) return std::nullopt;
  float v = std::strtof(text.c_str(), nullptr);
  // A text such as "1e999" overflows to infinity and is refused here.
  if (!std::isfinite(v) || v <= 0.0f || v > 300.0f) return std::nullopt;
  return v;
}

}  // namespace tzor::ops_runtime::participants
