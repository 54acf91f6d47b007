// The study defaults and Study Info provisioning commands, and the registration of every study
// and participant command.
#include "study/study_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <tzor/base/clock.hpp>
#include <tzor/base/fifo_mutex.hpp>
#include <tzor/base/hash.hpp>
#include <tzor/base/random_source.hpp>
#include <tzor/base/unicode.hpp>
#include <tzor/ops_runtime/study_fingerprint.hpp>
#include <tzor/ops_store/store.hpp>
#include <tzor/ops_store/study.hpp>

#include "dispatch/args.hpp"
#include "study/study_services.hpp"

namespace tzor::studio {
namespace {

using ops_store::StudyInfoProvisioningStatus;

// Selects the status that run_provisioning stores: Begin writes Sending, Proof writes Verified and
// Failure writes Failed.
enum class ProvisioningStep { Begin, Proof, Failure };

// Carries the arguments of all three steps in one shape. For the Proof step, proof must be set,
// because run_provisioning dereferences it without a test. An empty attempt_id switches the
// attempt check off, and Begin ignores it.
struct ProvisioningRequest {
  ProvisioningStep step = ProvisioningStep::Begin;
  std::string participant_id;
  std::uint16_t device_id = 0;
  StudyMetadataInput metadata;
  std::optional<StudyProvisioningProofInput> proof;
  std::optional<std::string> attempt_id;
  std::optional<std::string> error_code;
  std::string error_message;
};

constexpr std::string_view kProofMismatch =
    "device proof does not match the current Study Info target";
constexpr std::string_view kSuperseded =
    "Study Info provisioning attempt was superseded; refresh and retry";

// A time of 1700000000000 gives "study-1700000000000-" followed by the hex text of a random 64-bit
// number. The random part keeps two attempts begun in the same millisecond apart.
std::string new_attempt_id(std::int64_t now) {
  return "study-" + std::to_string(now) + "-" + base::hex_lower(base::random_u64(), 16);
}

// Both fingerprints in the proof must equal the one computed now from the desired info: the
// expected one shows which target the proof was made for, the observed one what was reported back.
// A proof for an older target therefore fails even when its own two values agree. The session must
// match too, the protocol must be one of three exact spellings, and a controller id of blanks
// alone is refused.
bool proof_matches(const StudyProvisioningProofInput& proof,
                   const ops_runtime::EffectiveStudyInfo& desired) {
  const std::string fp = ops_runtime::study_info_fingerprint(desired);
  const bool known_protocol =
      proof.protocol == "atomic_v1" || proof.protocol == "legacy" || proof.protocol == "v2";
  return proof.expectedFingerprint == fp && proof.observedFingerprint == fp &&
         proof.currentSession == desired.session && known_protocol &&
         !base::trim(proof.controllerId).empty();
}

// The store's row must still carry this attempt: a later begin or a stored outcome replaced it.
std::expected<void, std::string> check_attempt(const ops_store::Connection& conn,
                                               const ProvisioningRequest& req) {
  // Without an attempt id there is nothing to compare, so the outcome is accepted for whatever row
  // is stored.
  if (!req.attempt_id) return {};
  auto row = ops_store::load_study_device_provisioning(conn, req.device_id, req.participant_id);
  if (!row) return std::unexpected(row.error().message);
  // A missing row, a row without a request id and a row with a different id all count as
  // superseded. If attempt A is followed by a begin that stores B, a late proof for A stops here
  // and leaves B's row alone.
  if (!*row || !(*row)->last_request_id || *(*row)->last_request_id != *req.attempt_id)
    return std::unexpected(std::string(kSuperseded));
  return {};
}

// The answer's text, or the failure; nothing is written on a failure.
std::expected<std::string, std::string> run_provisioning(const std::string& store_path,
                                                         const ProvisioningRequest& req) {
  auto conn = ops_store::reuse_store(store_path);
  if (!conn) return std::unexpected(conn.error().message);
  // The context is loaded at every step rather than kept from Begin, so a proof is judged against
  // the target as it stands when the proof arrives.
  auto ctx =
      load_study_provisioning_context(*conn, req.participant_id, req.device_id, req.metadata);
  if (!ctx) return std::unexpected(ctx.error());
  ops_store::StudyDeviceProvisioning row;
  // Only Begin replaces this; a stored proof or failure answers with JSON null.
  std::string answer = "null";
  switch (req.step) {
    case ProvisioningStep::Begin: {
      const std::int64_t now = base::now_ms();
      const std::string attempt = new_attempt_id(now);
      row = build_provisioning_record(
          ctx->participant, ctx->study_info, ctx->defaults, ctx->desired, req.device_id,
          StudyInfoProvisioningStatus::Sending, std::nullopt, std::nullopt, std::nullopt);
      // The same id is stored in the row and returned to the caller, who sends it back with the
      // proof or failure so that check_attempt can match the two.
      row.last_request_id = attempt;
      answer = attempt_id_json(attempt);
      break;
    }
    case ProvisioningStep::Proof: {
      // The proof is compared before the attempt, so a proof that is both outdated and superseded
      // reports the mismatch. Either refusal returns before the upsert and leaves the stored row
      // as it was.
      if (!proof_matches(*req.proof, ctx->desired))
        return std::unexpected(std::string(kProofMismatch));
      if (auto ok = check_attempt(*conn, req); !ok) return std::unexpected(ok.error());
      row = build_provisioning_record(
          ctx->participant, ctx->study_info, ctx->defaults, ctx->desired, req.device_id,
          StudyInfoProvisioningStatus::Verified, req.proof, std::nullopt, std::nullopt);
      // The studio's clock, not the device's claim.
      row.verified_at_ms = base::now_ms();
      break;
    }
    case ProvisioningStep::Failure: {
      if (auto ok = check_attempt(*conn, req); !ok) return std::unexpected(ok.error());
      row = build_provisioning_record(
          ctx->participant, ctx->study_info, ctx->defaults, ctx->desired, req.device_id,
          StudyInfoProvisioningStatus::Failed, std::nullopt, req.error_code, req.error_message);
      break;
    }
  }
  // The attempt check and this write are separate store calls; the lock held by provisioning_task
  // keeps another provisioning step from slipping in between them.
  if (auto w = ops_store::upsert_study_device_provisioning(*conn, row); !w)
    return std::unexpected(w.error().message);
  return answer;
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// wait for the lock; references to the caller's objects could dangle by then. The lock covers the
// whole load, check and write, and waiting steps go through in the order they asked.
boost::asio::awaitable<std::expected<std::string, std::string>> provisioning_task(
    std::shared_ptr<base::FifoMutex> lock, std::string store_path, ProvisioningRequest req) {
  auto guard = co_await lock->async_lock();
  auto r = run_provisioning(store_path, req);
  guard.unlock();
  co_return r;
}

// The arguments every step takes first.
ProvisioningRequest provisioning_request(ProvisioningStep step,
                                         const cmd::BeginStudyProvisioning& a) {
  ProvisioningRequest req;
  req.step = step;
  req.participant_id = a.participant_id;
  req.device_id = a.device_id;
  req.metadata = *a.metadata;
  return req;
}

// Not a coroutine itself: it copies the lock pointer and the store path into the task's parameters
// before returning, so its own reference parameters need to last only for this call.
boost::asio::awaitable<std::expected<std::string, std::string>> start_provisioning(
    const StudyCommandDeps& deps, ProvisioningRequest req, const LiveOpsState& ops) {
  return provisioning_task(deps.provisioning_lock, ops.store_path, std::move(req));
}

}  // namespace

void register_study_defaults_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live<cmd::GetStudyInfoDefaults>(
      deps.live, [](CommandMessage m, cmd::GetStudyInfoDefaults, LiveOpsState ops) {
        auto conn = ops_store::open_store(ops.store_path);
        if (!conn) return m.answer->error(conn.error().message);
        auto defaults = ops_store::load_study_defaults(*conn);
        if (!defaults) return m.answer->error(defaults.error().message);
        // When no defaults have been saved the answer is JSON null, not an error.
        m.answer->ok_json(*defaults ? ops_store::to_json(**defaults) : std::string("null"));
      });
  d.register_live<cmd::SaveStudyInfoDefaults>(
      deps.live, [](CommandMessage m, cmd::SaveStudyInfoDefaults a, LiveOpsState ops) {
        // One clock reading serves both the revision and updated_ms, so the two agree whenever the
        // clock has moved past the stored revision.
        const std::int64_t now = base::now_ms();
        auto conn = ops_store::open_store(ops.store_path);
        if (!conn) return m.answer->error(conn.error().message);
        // The read comes first: its failure is reported even for input that would be refused.
        auto current = ops_store::load_study_defaults(*conn);
        if (!current) return m.answer->error(current.error().message);
        // The study is checked before the session, so its error wins when both are bad, and
        // nothing is saved unless both pass.
        auto valid_study = validate_default_study(a.default_study);
        if (!valid_study) return m.answer->error(valid_study.error());
        auto valid_session = validate_default_session(a.default_session);
        if (!valid_session) return m.answer->error(valid_session.error());
        ops_store::StudyDefaults next;
        next.default_study = std::move(*valid_study);
        next.default_session = std::move(*valid_session);
        // Normally the save time; strictly growing when two saves share a millisecond or the clock
        // went back.
        const std::int64_t after =
            *current ? ((*current)->revision == std::numeric_limits<std::int64_t>::max()
                            ? (*current)->revision
                            : (*current)->revision + 1)
                     : 1;
        // With a stored revision of 1000, a save at time 5000 gets 5000, while a save at time 900
        // gets 1001. At the largest 64-bit value the revision stays where it is, because adding 1
        // would overflow.
        next.revision = std::max(after, now);
        next.updated_ms = now;
        next.updated_by = "studio";
        next.automatic_when_ready = a.automatic_when_ready;
        if (auto w = ops_store::save_study_defaults(*conn, next); !w)
          return m.answer->error(w.error().message);
        m.answer->ok_json(ops_store::to_json(next));
      });
}

// The handlers copy deps, and each passes on the same provisioning_lock, so begin, proof and
// failure steps wait for one another whatever their device or participant.
void register_study_provisioning_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  d.register_live_pooled<cmd::BeginStudyProvisioning>(
      deps.live, [deps](cmd::BeginStudyProvisioning a, LiveOpsState ops) {
        return start_provisioning(deps, provisioning_request(ProvisioningStep::Begin, a), ops);
      });
  d.register_live_pooled<cmd::PersistStudyProvisioningProof>(
      deps.live, [deps](cmd::PersistStudyProvisioningProof a, LiveOpsState ops) {
        auto req = provisioning_request(ProvisioningStep::Proof, a);
        // The proof must be present in the arguments by now, since it is dereferenced without a
        // test.
        req.proof = *a.proof;
        req.attempt_id = std::move(a.attempt_id);
        return start_provisioning(deps, std::move(req), ops);
      });
  d.register_live_pooled<cmd::PersistStudyProvisioningFailure>(
      deps.live, [deps](cmd::PersistStudyProvisioningFailure a, LiveOpsState ops) {
        auto req = provisioning_request(ProvisioningStep::Failure, a);
        req.error_code = std::move(a.error_code);
        req.error_message = std::move(a.error_message);
        req.attempt_id = std::move(a.attempt_id);
        return start_provisioning(deps, std::move(req), ops);
      });
}

void register_study_commands(Dispatcher& d, const StudyCommandDeps& deps) {
  register_participants_commands(d, deps);
  register_past_participants_commands(d, deps);
  register_questionnaire_commands(d, deps);
  register_report_commands(d, deps);
  register_path_commands(d, deps);
  register_study_defaults_commands(d, deps);
  register_study_provisioning_commands(d, deps);
}

}  // namespace tzor::studio
