#pragma once
// The API threads' loop, apart so that its guard can be tested on a context of its own.

#include <boost/asio/io_context.hpp>

namespace tzor::ops_runtime {

// Runs `io` on the calling thread until it is stopped. An exception that escapes a handler is
// logged ("api thread caught an exception: …") and the thread runs the context again, so no
// request can end the studio.
void run_api_thread(boost::asio::io_context& io);

}  // namespace tzor::ops_runtime
