#pragma once
// A probe that prints fixture text, or fails to run.
#include "platform/adapter_probe.hpp"

namespace tzor::studio {

inline AdapterProbe fixture_adapter_probe(std::expected<std::string, std::string> output) {
  return [output = std::move(output)] { return output; };
}

}  // namespace tzor::studio
