import { describe, expect, it } from "vitest";
import type { Participant } from "../../../api/schemas/study";
import { buildFleetDeviceRows } from "../devices/fleet-rows";
import { studyDeviceOf, type StudyDevice } from "./send";
import type { StoredStudyProof } from "./metadata";
import {
  boardStatus,
  deriveStudyReadiness,
  isSendableNow,
  missingFieldLabel,
  PAGE_STUDY_DEFAULTS,
  studySendKey,
  type StudyDefaults,
} from "./readiness";

const NOW = 1_767_225_600_000;
const DEFAULTS: StudyDefaults = { ...PAGE_STUDY_DEFAULTS, default_study: "S1", default_session: "1", revision: 3 };

function participant(patch: Partial<Participant> = {}): Participant {
  return {
    participant_id: "P001",
    participant_uid: "u-1",
    display_name: "Ann",
    status: "registered",
    assigned_device_id: 7,
    phase_status: "starting",
    created_ms: 1,
    updated_ms: 1,
    started_ms: null,
    finished_ms: null,
    assignment_revision: 1,
    study_info: { comment: "", electrode_distance: "200" },
    ...patch,
  };
}

const idle: StudyDevice = studyDeviceOf(
  buildFleetDeviceRows(
    [
      {
        deviceId: 7,
        alias: "Core 7",
        transport: "mock",
        flags: 12,
        lastSeenMs: NOW,
        lastSummarySeenMs: NOW,
        firstSeenMs: NOW,
        quality: 90,
      },
    ],
    "Mock",
    NOW,
  )[0],
);

const PROOF: StoredStudyProof = {
  deviceId: 7,
  expectedFingerprint: "00555f86",
  observedFingerprint: "00555f86",
  currentSession: "1",
  generation: 1,
  ready: true,
  protocol: "v2",
  controllerId: "mock:gateway-1",
  verifiedAtMs: NOW - 1000,
};

describe("study readiness derived by the page", () => {
  it.each([
    [
      "complete, paired, never sent",
      participant(),
      DEFAULTS,
      null,
      "ready_to_send",
      "Study info is complete and ready to send.",
      null,
    ],
    ["verified by a proof for exactly this study", participant(), DEFAULTS, PROOF, "verified", null, null],
    [
      "a proof of the previous session",
      participant(),
      { ...DEFAULTS, default_session: "2" },
      PROOF,
      "stale",
      "Device verification is stale and must be sent again.",
      null,
    ],
    [
      "unpaired",
      participant({ assigned_device_id: null }),
      DEFAULTS,
      null,
      "complete_unassigned",
      "Assign a device before sending study info.",
      "Assign a device before sending study info.",
    ],
    [
      "without an electrode distance",
      participant({ study_info: { comment: "" } }),
      DEFAULTS,
      null,
      "incomplete",
      "Study info is still incomplete.",
      "Distance must contain 1-16 ASCII bytes.",
    ],
    [
      "with an invalid comment",
      participant({ study_info: { comment: "a|b", electrode_distance: "200" } }),
      DEFAULTS,
      null,
      "incomplete",
      "Comment cannot contain =, ;, or |.",
      "Comment cannot contain =, ;, or |.",
    ],
  ] as const)("%s", (_name, p, defaults, proof, status, message, disabled) => {
    const view = deriveStudyReadiness(p, idle, defaults, proof);
    expect(view.readiness.provisioning_status).toBe(status);
    expect(view.readiness.blocking_message ?? null).toBe(message);
    expect(view.readiness.can_start_recording).toBe(status === "verified");
    expect(view.sendDisabledReason).toBe(disabled);
  });

  // The fault mended: a stored proof of an earlier comment used to read "verified".
  it("reads a proof of metadata edited since as stale, never verified", () => {
    const edited = participant({ study_info: { comment: "x", electrode_distance: "200" } });
    const view = deriveStudyReadiness(edited, idle, DEFAULTS, PROOF);
    expect(view.readiness).toMatchObject({
      provisioning_status: "stale",
      can_start_recording: false,
      verified_at_ms: PROOF.verifiedAtMs,
    });
    expect(isSendableNow(view)).toBe(true);
  });

  it("lists missing keys in their order, without repeats, and labels them", () => {
    const view = deriveStudyReadiness(
      participant({ participant_id: " ", assigned_device_id: null, study_info: null }),
      null,
      PAGE_STUDY_DEFAULTS,
      null,
    );
    expect(view.readiness.missing_fields).toEqual([
      "participant_id",
      "default_study",
      "default_session",
      "electrode_distance",
    ]);
    expect(view.missingFields).toEqual(["participant_id", "default_study", "default_session", "electrode_distance"]);
    expect([...view.missingFields, "device_assignment", "comment", "some_other_key"].map(missingFieldLabel)).toEqual([
      "PPID",
      "Default Study",
      "Default Session",
      "Electrode distance",
      "Assigned device",
      "Comment",
      "some other key",
    ]);
  });

  it("takes effective values first, then the defaults and the participant's own values, all trimmed", () => {
    const view = deriveStudyReadiness(
      participant({
        effective_study_info: {
          subject_id: " SUBJ-9 ",
          study: null,
          session: "4",
          comment: null,
          electrode_distance: null,
        },
        study_info: { comment: " calm ", electrode_distance: " 180 " },
      }),
      idle,
      DEFAULTS,
      null,
    );
    expect(view.metadata).toEqual({ subject: "SUBJ-9", study: "S1", session: "4", comment: "calm", distance: "180" });
  });

  it("uses the back end's readiness when the roster carries one", () => {
    const view = deriveStudyReadiness(
      participant({
        study_info_readiness: {
          data_complete: false,
          missing_fields: ["electrode_distance", "electrode_distance"],
          provisioning_status: "incomplete",
          can_start_recording: false,
          blocking_reason: "missing_fields",
          blocking_message: "Study info is incomplete.",
          device_id: 9,
        },
        study_info: null,
      }),
      null,
      DEFAULTS,
      PROOF,
    );
    expect(view.readiness.missing_fields).toEqual(["electrode_distance"]);
    expect(view.deviceId).toBe(9);
    expect(view.sendDisabledReason).toBe("Distance must contain 1-16 ASCII bytes.");
    // Incomplete by the back end's word while the page finds nothing wrong.
    const valid = deriveStudyReadiness(
      participant({ study_info_readiness: { ...view.readiness, device_id: 7 } }),
      idle,
      DEFAULTS,
      null,
    );
    expect(valid.sendDisabledReason).toBe("Study info is incomplete.");
  });

  it("names the device's blocker when nothing else stops the send", () => {
    const recording: StudyDevice = { ...idle, activityState: "Recording" };
    expect(deriveStudyReadiness(participant(), recording, DEFAULTS, null).sendDisabledReason).toBe(
      "Device is recording.",
    );
    expect(deriveStudyReadiness(participant(), null, DEFAULTS, null).sendDisabledReason).toBe(
      "Device is not currently discovered.",
    );
  });

  it("keys a row by what it sends and never sends a done participant", () => {
    const view = deriveStudyReadiness(participant(), idle, DEFAULTS, null);
    expect(studySendKey(view)).toBe('["P001",7,"P001","S1","1","","200"]');
    expect(
      studySendKey(deriveStudyReadiness(participant(), idle, { ...DEFAULTS, default_session: "2" }, null)),
    ).not.toBe(studySendKey(view));
    expect(isSendableNow(deriveStudyReadiness(participant({ status: "done" }), idle, DEFAULTS, null))).toBe(false);
  });

  it.each([
    ["registered", "upcoming"],
    ["active", "active"],
    ["done", "done"],
    ["paused", "upcoming"],
    [null, "upcoming"],
  ])("back-end status %s is %s on the board", (status, board) => expect(boardStatus(status)).toBe(board));
});
