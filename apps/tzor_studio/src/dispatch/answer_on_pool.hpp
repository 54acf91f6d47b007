#pragma once
// g++ 12 wrongly reports Asio's coroutine frame allocator as a new/delete mismatch at -O2.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Runs a command body that waits (sockets, timers, the blocking pool) as a coroutine on the
// command pool's executor and answers from it, so no pool thread is held while it waits.
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "dispatch/command.hpp"

namespace tzor::studio {

// "{command} needs the command pool, which is not wired in this program"
inline std::string pool_missing_text(std::string_view command) {
  return std::string(command) + " needs the command pool, which is not wired in this program";
}

// The body's JSON text or error text answers the message; an empty executor answers at once,
// and an exception that escapes the body answers "{command} failed: " and its text.
inline void answer_on_pool(const boost::asio::any_io_executor& pool, CommandMessage& m,
                           boost::asio::awaitable<std::expected<std::string, std::string>> body) {
  if (!pool) return m.answer->error(pool_missing_text(m.name));
  std::shared_ptr<Answer> answer(std::move(m.answer));
  // On a strand of the pool: the pool has several threads, and a body that waits on two
  // operations at once (a read or its time-out) has both complete on it; unserialized, one
  // completion cancels the other while that one is already ending on another thread.
  boost::asio::co_spawn(boost::asio::make_strand(pool), std::move(body),
                        [answer, command = m.name](std::exception_ptr failed,
                                                   std::expected<std::string, std::string> r) {
                          if (failed) {
                            std::string what = "unknown exception";
                            try {
                              std::rethrow_exception(failed);
                            } catch (const std::exception& e) {
                              what = e.what();
                            } catch (...) {
                            }
                            return answer->error(command + " failed: " + what);
                          }
                          if (r)
                            answer->ok_json(std::move(*r));
                          else
                            answer->error(std::move(r.error()));
                        });
}

}  // namespace tzor::studio
