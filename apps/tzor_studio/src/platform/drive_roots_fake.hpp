#pragma once
// A drive list given by a test.
#include "platform/drive_roots.hpp"

namespace tzor::studio::platform {

DriveRoots fake_drive_roots(std::vector<std::filesystem::path> roots);

}  // namespace tzor::studio::platform
