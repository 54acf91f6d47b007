// list_questionnaire_submissions: the stored answers, newest first, of one device or all.
#include <tzor/ops_store/questionnaires.hpp>
#include <tzor/ops_store/store.hpp>

#include "dispatch/args.hpp"
#include "study/study_commands.hpp"

namespace tzor::studio {
// The device filter and the limit go to the store's query as given, and the rows keep the order it
// returns. Each row is already JSON text when it is joined, so the array is built by hand; no rows
// give "[]", not an error.
std::expected<std::string, std::string> list_questionnaire_submissions(
    const std::string& store_path, std::optional<std::uint16_t> device_id, std::int64_t limit) {
  auto conn = ops_store::open_store(store_path);
  if (!conn) return std::unexpected(conn.error().message);
  auto rows = ops_store::load_questionnaire_submissions(*conn, device_id, limit);
  if (!rows) return std::unexpected(rows.error().message);
  std::string out = "[";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (i) out += ',';
    out += ops_store::to_json((*rows)[i]);
  }
  out += ']';
  return out;
}

void register_questionnaire_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live<cmd::ListQuestionnaireSubmissions>(
      deps.live, [](CommandMessage m, cmd::ListQuestionnaireSubmissions a, LiveOpsState ops) {
        // Only a missing limit is replaced, by 500; a missing device_id is passed on as no value.
        auto r = list_questionnaire_submissions(ops.store_path, a.device_id, a.limit.value_or(500));
        if (!r) return m.answer->error(r.error());
        m.answer->ok_json(std::move(*r));
      });
}

}  // namespace tzor::studio
