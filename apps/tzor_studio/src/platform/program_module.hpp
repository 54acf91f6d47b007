#pragma once
// The program's own modules (the HTTP client, the mDNS publisher): shared objects beside the
// program, opened on first use so a start that never needs them loads none of their libraries.
#include <expected>
#include <string>

namespace tzor::studio {

// Opens `file` from the folder of the running program (never closed: what it made may outlive
// any owner) and finds its entry point `entry`; the loader's own text when either fails.
std::expected<void*, std::string> open_program_module(const char* file, const char* entry);

}  // namespace tzor::studio
