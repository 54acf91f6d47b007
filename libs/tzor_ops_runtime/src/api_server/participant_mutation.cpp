#include "api_server/participant_mutation.hpp"

namespace tzor::ops_runtime::api {

base::FifoMutex& participant_mutation_lock() {
  static base::FifoMutex lock;
  return lock;
}

boost::asio::awaitable<std::expected<void, ApiError>> persist_participant_table(
    std::vector<ops_store::ParticipantRowWrite>, const AppState&, std::string_view context) {
  co_return std::unexpected(
      ApiError{500, std::string(context) + " participant persistence is not built yet",
               "internal_error_persist_participants"});
}

std::optional<std::string> resolve_device_gateway_addr(const RuntimeState&, std::uint16_t) {
  return std::nullopt;
}

}  // namespace tzor::ops_runtime::api
