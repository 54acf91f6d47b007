#pragma once
// The one body of the commands that list store rows (marker history and deliveries, session
// events): the state's store opened, the rows read, their JSON array answered, or
// the store's error text.
#include <cstddef>
#include <string>

#include <tzor/ops_store/store.hpp>

#include "dispatch/live_command_env.hpp"

namespace tzor::studio {

// `list(connection)` gives the rows as the store's expected vector; each row has a to_json.
template <class List>
void answer_store_rows(const LiveOpsState& ops, CommandMessage& m, const List& list) {
  auto conn = ops_store::open_store(ops.store_path);
  if (!conn) return m.answer->error(conn.error().message);
  auto rows = list(*conn);
  if (!rows) return m.answer->error(rows.error().message);
  std::string out = "[";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i) out += ',';
    out += to_json((*rows)[i]);  // the row type's own, found beside it
  }
  m.answer->ok_json(out + "]");
}

}  // namespace tzor::studio
