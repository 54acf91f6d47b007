import { describe, expect, it } from "vitest";
import { composeCoreCommandLine, REHEARSAL_CONTROLLER_ID } from "../command-lines/lines";
import { rehearsalCoreStatuses } from "../command-lines/rehearsal";
import { attributeCoreStatuses, coreResultPayload } from "../command-lines/statuses";
import { createStudyDeviceModel, studyFieldsFingerprint } from "./device-model";

describe("study fingerprints", () => {
  it.each([
    [["P001", "S1", "1", "", "200"], "887c1d72"],
    [["P001", "S1", "2", "", "200"], "62c012b7"],
    [["P001", "S1", "", "200"], "00555f86"],
    [[], "811c9dc5"],
  ])("%j hashes to %s", (fields, fp) => {
    expect(studyFieldsFingerprint(fields)).toBe(fp);
  });
});

describe("the study device model", () => {
  // Each step's command and the device's reply, for one device in order.
  function exchange(steps: [string, string][], device = 7) {
    const model = createStudyDeviceModel();
    for (const [command, reply] of steps) expect([command, model.reply(device, command)]).toEqual([command, reply]);
    return model;
  }

  it("runs a full transaction, then rolls the session and keeps the generation", () => {
    const model = exchange([
      ["!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=0;sf=00000000;s=;ready=0"],
      ["!STUDY_BEGIN=42;", "STUDY_BEGIN=OK"],
      ["!STUDY_IDS=42|P001|S1|1;", "STUDY_IDS=OK"],
      ["!STUDY_CONTEXT=42|200|;", "STUDY_CONTEXT=OK"],
      ["!STUDY_COMMIT=42;", "STUDY_COMMIT=OK;g=1;fp=887c1d72;sf=00555f86;s=1"],
      ["!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=1;sf=00555f86;s=1;ready=1"],
      ["!STUDY_STATUS;", "STUDY_STATUS=v1;g=1;fp=887c1d72;ready=1"],
      ["!STUDY_SESSION_SET=2;", "STUDY_SESSION_SET=OK;g=1;sf=00555f86;s=2"],
      ["!STUDY_STATUS;", "STUDY_STATUS=v1;g=1;fp=62c012b7;ready=1"],
      // A second transaction raises the generation.
      ["!STUDY_BEGIN=43;", "STUDY_BEGIN=OK"],
      ["!STUDY_IDS=43|P001|S1|3;", "STUDY_IDS=OK"],
      ["!STUDY_CONTEXT=43|200|;", "STUDY_CONTEXT=OK"],
      [
        "!STUDY_COMMIT=43;",
        `STUDY_COMMIT=OK;g=2;fp=${studyFieldsFingerprint(["P001", "S1", "3", "", "200"])};sf=00555f86;s=3`,
      ],
    ]);
    expect(model.state(8).generation).toBe(0);
  });

  it.each<[string, [string, string][]]>([
    [
      "a locked Study Leader refuses BEGIN until unlocked",
      [
        ["!STUDYLEADER_LOCK=1;", "STUDYLEADER_STATE=LOCKED"],
        ["!STUDYLEADER_STATE;", "STUDYLEADER_STATE=LOCKED"],
        ["!STUDY_BEGIN=1;", "STUDY_SETUP=REJECTED:STUDY_LOCKED"],
        ["!STUDYLEADER_UNLOCK=any-password;", "STUDYLEADER_STATE=UNLOCKED"],
        ["!STUDY_BEGIN=1;", "STUDY_BEGIN=OK"],
      ],
    ],
    [
      "another transaction is busy; the same one restarts its staging",
      [
        ["!STUDY_BEGIN=1;", "STUDY_BEGIN=OK"],
        ["!STUDY_IDS=1|A|B|1;", "STUDY_IDS=OK"],
        ["!STUDY_BEGIN=2;", "STUDY_BEGIN=BUSY"],
        ["!STUDY_BEGIN=1;", "STUDY_BEGIN=OK"],
        ["!STUDY_CONTEXT=1|20|x;", "STUDY_CONTEXT=OK"],
        ["!STUDY_COMMIT=1;", "STUDY_COMMIT=INCOMPLETE"],
      ],
    ],
    [
      "steps outside their transaction",
      [
        ["!STUDY_IDS=5|A|B|1;", "STUDY_IDS=NOT_ACTIVE"],
        ["!STUDY_CONTEXT=5|1|;", "STUDY_CONTEXT=NOT_ACTIVE"],
        ["!STUDY_COMMIT=5;", "STUDY_COMMIT=NOT_ACTIVE"],
        ["!STUDY_ABORT=5;", "STUDY_ABORT=NOT_ACTIVE"],
        ["!STUDY_BEGIN=6;", "STUDY_BEGIN=OK"],
        ["!STUDY_IDS=5|A|B|1;", "STUDY_IDS=WRONG_TX"],
        ["!STUDY_CONTEXT=5|1|;", "STUDY_CONTEXT=WRONG_TX"],
        ["!STUDY_COMMIT=5;", "STUDY_COMMIT=WRONG_TX"],
        ["!STUDY_ABORT=5;", "STUDY_ABORT=WRONG_TX"],
      ],
    ],
    [
      "an abort drops the transaction and its staging",
      [
        ["!STUDY_BEGIN=9;", "STUDY_BEGIN=OK"],
        ["!STUDY_IDS=9|A|B|1;", "STUDY_IDS=OK"],
        ["!STUDY_ABORT=9;", "STUDY_ABORT=OK"],
        ["!STUDY_COMMIT=9;", "STUDY_COMMIT=NOT_ACTIVE"],
        ["!STUDY_BEGIN=10;", "STUDY_BEGIN=OK"],
        ["!STUDY_STATUS_V2;", "STUDY_STATUS_V2=OK;g=0;sf=00000000;s=;ready=0"],
      ],
    ],
    ["a session cannot roll before a commit", [["!STUDY_SESSION_SET=2;", "STUDY_SESSION_SET=NOT_READY"]]],
  ])("%s", (_name, steps) => {
    exchange(steps);
  });

  it("is not a study command: legacy reads and anything else", () => {
    const model = createStudyDeviceModel();
    expect([model.reply(1, "!STUDY_ID;"), model.reply(1, "!SUBJECT_ID=P001;"), model.reply(1, "STUDY_STATUS")]).toEqual(
      [null, null, null],
    );
  });

  it("answers through the rehearsal gateway as a device reply inside its result", () => {
    const model = createStudyDeviceModel();
    expect(
      composeCoreCommandLine({ commandText: "!STUDY_BEGIN=77;", targetMode: "single", targetDeviceId: 101 }),
    ).toMatch(/^GWCORE1 SEND SINGLE 101 0 /);
    const statuses = rehearsalCoreStatuses({ commandText: "!STUDY_BEGIN=77;", deviceIds: [101], nowMs: 1, model });
    const { terminal, controllerId } = attributeCoreStatuses(statuses, 101, REHEARSAL_CONTROLLER_ID);
    expect([controllerId, coreResultPayload(terminal?.message)]).toEqual([REHEARSAL_CONTROLLER_ID, "STUDY_BEGIN=OK"]);
    expect(model.state(101).transactionId).toBe("77");
  });
});
