#include "tzor/ops_store/close_policy.hpp"

#include <sqlite3.h>

namespace tzor::ops_store {

void leave_checkpoint_to_others(const Connection& conn) {
  // Only a closed connection refuses the option, and then there is nothing to close.
  if (conn.handle() != nullptr)
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace tzor::ops_store
