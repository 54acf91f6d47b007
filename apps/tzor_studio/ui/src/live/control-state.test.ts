import { describe, expect, it } from "vitest";
import { extractParticipants, snapshotDevices, snapshotGateways } from "./control-state";

describe("control-state payloads", () => {
  const element = { device_id: 3, stage: "anticipation", wearer: { wearer_name: "Ann" } };
  it.each([
    ["a bare list", [element]],
    ["a participants list", { participants: [element] }],
    ["a participants map", { participants: { "3": element } }],
    ["a control list", { control: [element] }],
    ["a control participants map", { control: { participants: { "99": element } } }],
  ])("reads %s", (_name, payload) => {
    expect(extractParticipants(payload)).toEqual([
      { deviceId: 3, stage: "anticipation", wearer: { wearerName: "Ann" }, questionnaireData: undefined },
    ]);
  });

  it("never takes the map key as the id", () => {
    expect(extractParticipants({ participants: { "7": { stage: "main" } } })).toEqual([]);
  });

  it.each([
    [{ device_id: 65535 }, 65535],
    [{ device_id: 12.7 }, 12],
    [{ device_id: 0 }, 0],
    [{ device_id: 4, deviceId: 9 }, 4],
    [{ device_id: null, deviceId: 9 }, 9],
    [{ device_id: -1 }, null],
    [{ device_id: 65536 }, null],
    [{}, null],
  ])("device id of %j is %s", (raw, id) => {
    const out = extractParticipants([raw]);
    expect(out.length === 0 ? null : out[0].deviceId).toBe(id);
  });

  it("fills stage, times, wearer and notes by their rules", () => {
    const [p] = extractParticipants([
      {
        deviceId: 1,
        phase_status: "main",
        updated_ms: 0,
        mainConfirmedMs: 55,
        wearer: { wearerName: "Bo", profile_image_data_url: "  ", queue_position: 2, assigned_ms: 0 },
        questionnaire: { q: 1 },
        notes: [{ text: "  " }, { text: " hi ", source: " ", created_ms: 9, value: 1 }, "x"],
      },
    ]);
    expect(p).toEqual({
      deviceId: 1,
      stage: "main",
      mainConfirmedMs: 55,
      wearer: { wearerName: "Bo", queuePosition: 2 },
      questionnaireData: { q: 1 },
      participantNotes: [{ text: "hi", createdMs: 9, value: 1 }],
    });
    const [q] = extractParticipants([{ deviceId: 2, notes: "none" }]);
    expect(q.stage).toBe("preparation");
    expect("participantNotes" in q).toBe(false);
    expect(q.wearer).toBeNull();
  });

  it("reads the snapshot's lists or nothing", () => {
    expect(snapshotDevices({ devices: [1] } as never)).toEqual([1]);
    expect(snapshotDevices(null)).toEqual([]);
    expect(snapshotGateways({ gateways: "x" } as never)).toEqual([]);
  });
});
