#include "firmware/firmware_commands.hpp"

#include <memory>

#include <tzor/base/blocking_pool.hpp>
#include <tzor/json/typed.hpp>

#include "dispatch/command_records.hpp"

namespace tzor::studio {
namespace {

using namespace firmware;

// Records keep their declared key order: the answer is the written text.
template <class T>
std::expected<std::string, std::string> as_text(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::write(*r);
}

}  // namespace

void register_firmware_commands(Dispatcher& dispatcher, FirmwareDeps deps) {
  TaskRunner pool = deps.pool ? deps.pool : [](std::function<void()> job) {
    (void)base::default_blocking_pool().submit(std::move(job));
  };
  auto d = std::make_shared<const FirmwareDeps>(std::move(deps));
  dispatcher.register_sync_pooled<cmd::FirmwareGetCoreStatus>(
      [d](const NoArgs&) { return as_text(firmware_get_core_status(*d)); }, pool);
  dispatcher.register_sync_pooled<cmd::FirmwareListCoreArtifacts>(
      [d](const NoArgs&) -> std::expected<std::string, std::string> {
        auto s = firmware_get_core_status(*d);
        if (!s) return std::unexpected(s.error());
        return json::write(s->artifacts);
      },
      pool);
  auto with_source = [&dispatcher, d, pool]<class Args>(Args, auto body) {
    dispatcher.register_sync_pooled<Args>(
        [d, body](const cmd::FirmwareSource& a) -> std::expected<std::string, std::string> {
          return as_text(body(*d, *a.source));
        },
        pool);
  };
  with_source(cmd::FirmwareSyncCoreRepo{}, firmware_sync_core_repo);
  with_source(cmd::FirmwareValidateCoreRepoSource{}, firmware_validate_core_repo_source);
  with_source(cmd::FirmwareListCoreRepoTags{}, firmware_list_core_repo_tags);
  dispatcher.register_sync_pooled<cmd::FirmwareExportCoreToFolder>(
      [d](const cmd::FirmwareExportCoreToFolder& a) -> std::expected<std::string, std::string> {
        return as_text(firmware_export_core_to_folder(*d, *a.request));
      },
      pool);
}

}  // namespace tzor::studio
