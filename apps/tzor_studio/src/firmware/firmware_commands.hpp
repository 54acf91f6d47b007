#pragma once
// The six firmware commands of the desktop's command table.
#include "dispatch/dispatcher.hpp"
#include "firmware/firmware_source.hpp"

namespace tzor::studio {

void register_firmware_commands(Dispatcher& dispatcher, firmware::FirmwareDeps deps);

}  // namespace tzor::studio
