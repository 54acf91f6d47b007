/*
 * Runs the shared worker with the workbench texts and turns an escaping exception into one
 * standard-error line and exit status 101.
 */
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "worker_cli.hpp"

int main(int argc, char** argv) {
  try {
    return tzor::hybrid_cli::worker_main(tzor::hybrid_cli::kWorkbenchTexts, argc, argv);
  } catch (const std::exception& e) {
    const std::string line = std::string("worker fault: ") + e.what() + "\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    const std::string line = "worker fault\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  // _Exit runs no destructors or atexit handlers.
  std::_Exit(101);
}
