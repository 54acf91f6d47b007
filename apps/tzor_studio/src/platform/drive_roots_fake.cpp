/*
 * Wraps a fixed list so that each call returns a fresh copy.
 */
#include "platform/drive_roots_fake.hpp"

namespace tzor::studio::platform {

DriveRoots fake_drive_roots(std::vector<std::filesystem::path> roots) {
  return [roots = std::move(roots)] { return roots; };
}

}  // namespace tzor::studio::platform
