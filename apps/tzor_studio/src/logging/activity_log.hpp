#pragma once
// The file activity logger: each event's category line, the wearer's session log, the roster
// log and the participant files, written synchronously on the caller's thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <tzor/ops_runtime/activity_logger.hpp>

#include "logging/central_log_store.hpp"

namespace tzor::studio {

class FileActivityLogger final : public ops_runtime::api::ActivityLogger {
 public:
  // Bound to `store` for its whole life: category and roster lines go there even after a
  // folder change; session lines and participant files follow the current store.
  explicit FileActivityLogger(LogStoreHandle store) : store_(std::move(store)) {}
  void record(ops_runtime::ActivityEvent event) override;

 private:
  using Wearer = std::pair<std::string, std::string>;  // participant id, participant uid
  std::optional<Wearer> wearer_of(std::uint16_t device_id);

  LogStoreHandle store_;
  std::mutex map_lock_;
  std::map<std::uint16_t, Wearer> device_participants_;
};

// Makes ops_runtime::FileActivityLogger::new_arc hand out file loggers bound to the current
// store (the null logger with its ERROR line while none runs). Installed by the setup hook
// before the log store starts.
void install_file_activity_logger_factory();

}  // namespace tzor::studio
