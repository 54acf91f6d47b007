// export_participant_pdf: one session's phase report for one device, as the PDF's bytes.
#include <charconv>

#include <tzor/base/blocking_pool.hpp>

#include "dispatch/args.hpp"
#include "study/study_commands.hpp"
#include "study/study_services.hpp"

namespace tzor::studio {
namespace {

// Writes the bytes as decimal numbers, so 37 and 80 give "[37,80]". A byte takes at most three
// digits and a comma, so four characters each plus the two brackets cover the whole text without
// regrowth.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 2);
  out += '[';
  // The longest value, 255, needs three characters and to_chars adds no terminator, so the
  // conversion cannot run out of room.
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes[i]);
    out.append(digits, end);
  }
  out += ']';
  return out;
}

}  // namespace

void register_report_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live<cmd::ExportParticipantPdf>(
      deps.live, [deps](CommandMessage m, cmd::ExportParticipantPdf a, LiveOpsState ops) {
        // Both ids are checked before any work is queued; if both are bad, the session id's error
        // is the one answered.
        for (const std::string* id : {&a.session_id, &a.device_id}) {
          auto checked = deps.report.validate(*id);
          if (!checked) return m.answer->error(deps.report.log_error(std::move(checked.error())));
        }
        // The command's thread waits for the job on the blocking pool, which is not its own pool.
        auto job = [run = deps.report.export_blocking, path = ops.store_path, s = a.session_id,
                    dev = a.device_id] { return run(path, s, dev); };
        auto done = base::default_blocking_pool().submit(std::move(job)).get();
        // The outer result tells whether the job ran, the inner one whether the export worked.
        if (!done) return m.answer->error("phase report join error: " + done.error().message);
        if (!*done) return m.answer->error(std::move(done->error()));
        const auto& pdf = **done;
        trace_export_participant_pdf(a.session_id, a.device_id, pdf.size());
        m.answer->ok_json(byte_array_json(pdf));
      });
}

}  // namespace tzor::studio
