// The Study Info panel and the automatic bar with the fake bridge's study back end, mounted alone
// in chromium: in rehearsal the devices answer in the page, in Ethernet mode every command is a
// GWCORE1 line through send_gateway_command.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeStudyBackendOptions } from "../../test/fake-study-backend";
import { fakeCalls } from "../harness";
import { FROZEN_AT, mountComponent } from "../mount-tool";
import { pageFixture } from "../page-fixture";
import type { StudyFixtureProps } from "./study-fixtures";
import { downloadOf, screen } from "./screens";

const f = pageFixture({ locale: "en-US" });
const MOCK_SCOPE = "mock:ethernet-gateway-1";
const NET_SCOPE = "ethernet:192.168.7.1";

type Fixture = Partial<StudyFixtureProps> & { devices: StudyFixtureProps["devices"] };

async function mount(
  page: Page,
  study: FakeStudyBackendOptions,
  fixture: Fixture,
  delays: Record<string, number> = {},
) {
  const props: StudyFixtureProps = { mode: "mock", scope: MOCK_SCOPE, show: ["panel"], ...fixture };
  await mountComponent(
    page,
    f.server,
    {
      module: "e2e/gateway-fleet/study-fixtures.tsx",
      name: "StudyFixture",
      props: props as unknown as Record<string, unknown>,
    },
    { bridge: { study, delays } },
  );
}

const row = (page: Page, id: number) => page.locator(`tr[data-device-id='${id}']`);
const panel = (page: Page) => page.getByTestId("study-info-panel");

type Call = { cmd: string; args: Record<string, unknown> };

// The core commands among the calls, decoded, with their wait and targets.
function decodeLines(calls: Call[]) {
  return calls
    .filter((c) => c.cmd === "send_gateway_command")
    .map((c) => {
      const m = /^GWCORE1 SEND SINGLE (\d+) 0 ([0-9A-F]+)$/.exec(String(c.args.line));
      const text = m ? Buffer.from(m[2], "hex").toString("utf8") : String(c.args.line);
      const opts = c.args as { waitTimeoutMs?: number; expectedDeviceIds?: number[] };
      return {
        device: m ? Number(m[1]) : null,
        text: /^!STUDY_(BEGIN|IDS|CONTEXT|COMMIT|ABORT)=/.test(text) ? text.replace(/=\d+([|;])/, "=<tx>$1") : text,
        wait: opts.waitTimeoutMs,
        expected: opts.expectedDeviceIds,
      };
    });
}

const gatewayLines = async (page: Page) => decodeLines(await fakeCalls(page));

const studyCalls = async (page: Page) =>
  (await fakeCalls(page)).filter((c) =>
    [
      "begin_study_provisioning",
      "persist_study_provisioning_proof",
      "persist_study_provisioning_failure",
      "send_gateway_command",
    ].includes(c.cmd),
  );

const P001_ON_7: FakeStudyBackendOptions = {
  defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false },
  participants: [
    {
      participant_id: "P001",
      display_name: "Ann",
      assigned_device_id: 7,
      study_info: { comment: "", electrode_distance: "200" },
    },
  ],
};

describe("study info over an Ethernet gateway", () => {
  it("sends and verifies P001 on device 7, rechecks with status only, and rolls the session over automatically", async () => {
    await mount(f.page, P001_ON_7, {
      mode: "ethernet",
      scope: NET_SCOPE,
      show: ["bar", "board", "panel"],
      devices: [{ deviceId: 7, alias: "Core 7" }],
      selectedDeviceIds: [7],
    });
    const card = f.page.getByRole("article", { name: "Participant P001" });
    await card.getByRole("button", { name: "Send & verify" }).click();
    await f.page
      .getByTestId("participant-board")
      .getByText("Verified study info on device 7.", { exact: true })
      .waitFor();

    const calls = await studyCalls(f.page);
    const begin = calls.findIndex((c) => c.cmd === "begin_study_provisioning");
    expect(calls[begin].args).toEqual({
      gatewayScope: NET_SCOPE,
      participantId: "P001",
      deviceId: 7,
      metadata: { subject: "P001", study: "S1", session: "1", comment: "", distance: "200" },
    });
    const lines = decodeLines(calls.slice(begin + 1));
    expect(lines.map((l) => l.text)).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_BEGIN=<tx>;",
      "!STUDY_IDS=<tx>|P001|S1|1;",
      "!STUDY_CONTEXT=<tx>|200|;",
      "!STUDY_COMMIT=<tx>;",
      "!STUDY_STATUS_V2;",
    ]);
    for (const l of lines) expect([l.device, l.wait, l.expected]).toEqual([7, 15000, [7]]);
    const persist = calls[calls.length - 1];
    expect(persist.cmd).toBe("persist_study_provisioning_proof");
    expect(persist.args).toMatchObject({
      gatewayScope: NET_SCOPE,
      participantId: "P001",
      deviceId: 7,
      proof: {
        expectedFingerprint: "00555f86",
        observedFingerprint: "00555f86",
        currentSession: "1",
        protocol: "v2",
        controllerId: "network:192.168.7.1",
      },
    });
    expect(String(persist.args.attemptId)).toMatch(/^study-\d+-[0-9a-f]{16}$/);
    expect(Object.keys(persist.args.proof as object).sort()).toEqual([
      "controllerId",
      "currentSession",
      "expectedFingerprint",
      "observedFingerprint",
      "protocol",
      "verifiedAtMs",
    ]);
    await row(f.page, 7).getByText("Verified - matches current draft", { exact: true }).waitFor();

    // A recheck only reads the status back.
    const before = (await gatewayLines(f.page)).length;
    await card.getByRole("button", { name: "Recheck" }).click();
    await f.page
      .getByTestId("participant-board")
      .getByText("Verified study info on device 7.", { exact: true })
      .waitFor();
    await expect
      .poll(async () => (await gatewayLines(f.page)).slice(before).map((l) => l.text))
      .toEqual(["!STUDY_STATUS_V2;"]);

    // A new default session makes the proof's session stale; the automatic pass then moves the
    // session over with one command and no new transaction.
    const session = panel(f.page).getByRole("textbox", { name: "Default Session" });
    await session.fill("2");
    await panel(f.page).getByRole("button", { name: "Save defaults" }).click();
    await panel(f.page)
      .getByText("Saved Study Info defaults. Assigned participants now refresh against the new revision.", {
        exact: true,
      })
      .waitFor();
    await row(f.page, 7).getByText("Session changed", { exact: true }).waitFor();
    await row(f.page, 7).getByText("Session: 1 -> 2", { exact: true }).waitFor();
    await screen(f.page, "study-session-changed");
    const beforeAuto = (await gatewayLines(f.page)).length;
    await panel(f.page).getByRole("checkbox", { name: "Send automatically when ready" }).check();
    await panel(f.page).getByRole("button", { name: "Save defaults" }).click();
    await f.page
      .getByTestId("study-info-bar")
      .getByText("Verified study info on 1 device(s).", { exact: true })
      .waitFor();
    const auto = (await gatewayLines(f.page)).slice(beforeAuto).map((l) => l.text);
    expect(auto).toContain("!STUDY_SESSION_SET=2;");
    expect(auto.filter((t) => t.startsWith("!STUDY_SESSION_SET"))).toEqual(["!STUDY_SESSION_SET=2;"]);
    expect(auto.some((t) => t.startsWith("!STUDY_BEGIN"))).toBe(false);
    await row(f.page, 7).getByText("Verified - matches current draft", { exact: true }).waitFor();
  });

  it("reads a proof stale after a comment edit and sends a whole new transaction, not a rollover", async () => {
    // The roster carries no readiness of the back end's own, so the page's derivation decides.
    await mount(
      f.page,
      {
        ...P001_ON_7,
        backendReadiness: false,
        defaults: { default_study: "S1", default_session: "1", automatic_when_ready: true },
      },
      { mode: "ethernet", scope: NET_SCOPE, show: ["bar", "board"], devices: [{ deviceId: 7, alias: "Core 7" }] },
      { send_gateway_command: 200 },
    );
    const card = f.page.getByRole("article", { name: "Participant P001" });
    const begins = async () => (await gatewayLines(f.page)).filter((l) => l.text.startsWith("!STUDY_BEGIN")).length;
    for (let i = 0; i < 40 && (await card.getByText("Verified", { exact: true }).count()) === 0; i++)
      await f.page.clock.runFor(200);
    await card.getByText("Verified", { exact: true }).waitFor();
    expect(await begins()).toBe(1);
    const before = (await gatewayLines(f.page)).length;

    await f.page.evaluate(() => window.__fakeStudy?.setStudyInfo("P001", { comment: "x", electrode_distance: "200" }));
    await card.getByText("Stale", { exact: true }).waitFor();
    await screen(f.page, "study-stale-after-edit");
    for (let i = 0; i < 40 && (await card.getByText("Verified", { exact: true }).count()) === 0; i++)
      await f.page.clock.runFor(200);
    await card.getByText("Verified", { exact: true }).waitFor();
    expect((await gatewayLines(f.page)).slice(before).map((l) => l.text)).toEqual([
      "!STUDY_STATUS_V2;",
      "!STUDY_BEGIN=<tx>;",
      "!STUDY_IDS=<tx>|P001|S1|1;",
      "!STUDY_CONTEXT=<tx>|200|x;",
      "!STUDY_COMMIT=<tx>;",
      "!STUDY_STATUS_V2;",
    ]);
  });

  it("checks the Study Leader, unlocks only when the dialog is accepted, forgets the password and relocks", async () => {
    await mount(
      f.page,
      {
        ...P001_ON_7,
        gatewayFaults: [{ match: "!STUDYLEADER_STATE", kind: "reply", reply: "STUDYLEADER_STATE=LOCKED" }],
      },
      { mode: "ethernet", scope: NET_SCOPE, devices: [{ deviceId: 7, alias: "Core 7" }], selectedDeviceIds: [7] },
    );
    await panel(f.page).getByRole("tab", { name: "Advanced" }).click();
    await panel(f.page).getByRole("button", { name: "Check Study Leader" }).click();
    await row(f.page, 7).getByText("time gateway_trusted · leader locked", { exact: true }).waitFor();
    const password = panel(f.page)
      .getByRole("textbox", { name: "Study Leader password" })
      .or(panel(f.page).getByLabel("Study Leader password"));
    const unlock = panel(f.page).getByRole("button", { name: "Unlock for setup" });

    const dialogs: string[] = [];
    f.page.once("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await password.fill("s3cret");
    await unlock.click();
    await expect
      .poll(() => dialogs)
      .toEqual([
        "Use the Study Leader password to unlock metadata on the selected devices? Recording must remain idle.",
      ]);
    expect(await password.inputValue()).toBe("");
    expect((await gatewayLines(f.page)).map((l) => l.text)).toEqual(["!STUDYLEADER_STATE;"]);

    f.page.once("dialog", (d) => void d.accept());
    await password.fill("s3cret");
    await unlock.click();
    await panel(f.page).getByText("Study setup explicitly unlocked.", { exact: true }).waitFor();
    expect(await password.inputValue()).toBe("");
    await row(f.page, 7).getByText("time gateway_trusted · leader unlocked", { exact: true }).waitFor();
    await panel(f.page).getByRole("button", { name: "Relock" }).click();
    await panel(f.page).getByText("Original Study Leader lock restored.", { exact: true }).waitFor();
    expect((await gatewayLines(f.page)).map((l) => l.text)).toEqual([
      "!STUDYLEADER_STATE;",
      "!STUDYLEADER_UNLOCK=s3cret;",
      "!STUDYLEADER_LOCK=1;",
    ]);
    // The password went to the device once and nowhere else on the page.
    expect(await f.page.locator("body").innerText()).not.toContain("s3cret");
    expect(await f.page.evaluate(() => JSON.stringify(localStorage))).not.toContain("s3cret");
    await screen(f.page, "study-leader-relocked");
  });

  it("cancels safely between steps and counts the elapsed seconds on the page clock", async () => {
    await mount(
      f.page,
      {
        defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false },
        participants: [
          {
            participant_id: "P001",
            display_name: "Ann",
            assigned_device_id: 7,
            study_info: { comment: "", electrode_distance: "200" },
          },
          {
            participant_id: "P002",
            display_name: "Bob",
            assigned_device_id: 8,
            study_info: { comment: "", electrode_distance: "210" },
          },
        ],
      },
      {
        mode: "ethernet",
        scope: NET_SCOPE,
        devices: [
          { deviceId: 7, alias: "Core 7" },
          { deviceId: 8, alias: "Core 8" },
        ],
        selectedDeviceIds: [7, 8],
      },
      { send_gateway_command: 1000 },
    );
    await panel(f.page).getByRole("button", { name: "Send study info & verify" }).click();
    await panel(f.page).getByRole("button", { name: "Sending & verifying..." }).waitFor();
    await panel(f.page)
      .getByText("0/2 device(s) finished · 0s elapsed. You can switch screens; this operation continues here.", {
        exact: true,
      })
      .waitFor();
    // Every other button waits while the send runs.
    for (const name of ["Recheck all", "Export assignment CSV", "Save defaults"])
      expect(await panel(f.page).getByRole("button", { name }).isDisabled()).toBe(true);
    await f.page.clock.runFor(3000);
    await panel(f.page)
      .getByText("0/2 device(s) finished · 3s elapsed. You can switch screens; this operation continues here.", {
        exact: true,
      })
      .waitFor();
    await screen(f.page, "study-sending");
    await panel(f.page).getByRole("button", { name: "Cancel safely" }).click();
    await panel(f.page).getByRole("button", { name: "Cancelling..." }).waitFor();
    for (
      let i = 0;
      i < 20 && (await panel(f.page).getByRole("button", { name: "Send study info & verify" }).count()) === 0;
      i++
    )
      await f.page.clock.runFor(1000);
    await panel(f.page).getByText("Provisioning cancelled after 0 verified device(s).", { exact: true }).waitFor();
    const texts = (await gatewayLines(f.page)).map((l) => `${l.device}:${l.text}`);
    // Device 8's lock is only read; device 7's open transaction is aborted, never committed.
    expect(texts).toEqual([
      "7:!STUDYLEADER_STATE;",
      "8:!STUDYLEADER_STATE;",
      "7:!STUDY_STATUS_V2;",
      "7:!STUDY_BEGIN=<tx>;",
      "7:!STUDY_ABORT=<tx>;",
    ]);
  });
});

describe("study info in rehearsal", () => {
  it("edits manual rows with byte counters and skips duplicates with the partial notice", async () => {
    await mount(
      f.page,
      { defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false }, participants: [] },
      {
        devices: [101, 102, 103].map((d) => ({ deviceId: d, alias: `Core ${d}` })),
        selectedDeviceIds: [101, 102, 103],
      },
    );
    const fill = async (d: number, field: string, value: string) =>
      row(f.page, d)
        .getByRole("textbox", { name: `${field} for device ${d}` })
        .fill(value);
    await row(f.page, 101).getByText("No participant assigned · manual entry", { exact: true }).waitFor();
    // Under each input its message, else its byte count.
    await fill(101, "Comment", "é");
    await row(f.page, 101)
      .getByText("Comment must contain printable ASCII text without control characters.", { exact: true })
      .waitFor();
    await fill(101, "Comment", "abc");
    await row(f.page, 101).getByText("3/64 UTF-8 bytes", { exact: true }).waitFor();
    await fill(101, "Comment", "");
    for (const [d, subject] of [
      [101, "P001"],
      [102, "P001"],
      [103, "P003"],
    ] as const) {
      await fill(d, "Subject", subject);
      await fill(d, "Distance", "200");
    }
    await row(f.page, 103).getByText("4/24 UTF-8 bytes", { exact: true }).waitFor();
    await row(f.page, 103).getByText("3/16 UTF-8 bytes", { exact: true }).waitFor();
    for (const d of [101, 102])
      await row(f.page, d).getByText("Duplicate subject/study/session.", { exact: true }).waitFor();
    await panel(f.page).getByText("Partial send available", { exact: true }).waitFor();
    await panel(f.page)
      .getByText(
        "1 ready device(s) will be sent. 2 unavailable or invalid device(s) will be skipped and reported separately.",
        { exact: true },
      )
      .waitFor();
    await screen(f.page, "study-manual-duplicates");
    await panel(f.page).getByRole("button", { name: "Send study info & verify" }).click();
    await panel(f.page)
      .getByText("Verified 1 device(s); 2 device(s) were skipped or failed.", { exact: true })
      .waitFor();
    for (const d of [101, 102])
      await row(f.page, d)
        .getByText("Skipped before sending: Subject, study, and session duplicate another selected device.", {
          exact: true,
        })
        .waitFor();
    await row(f.page, 103).getByText("Verified - matches current draft", { exact: true }).waitFor();
    // Rows are editable only while selected and not verified by a participant.
    await row(f.page, 101).getByRole("checkbox", { name: "Use device 101" }).uncheck();
    expect(await row(f.page, 101).getByRole("textbox", { name: "Subject for device 101" }).isDisabled()).toBe(true);
  });

  it.each([
    ["a session of 0", "0", "Session must be a positive decimal number for recording rollover.", false],
    ["an empty study", "", "Study must contain 1-24 ASCII bytes.", false],
    [
      "a valid session",
      "2",
      "Saved Study Info defaults. Assigned participants now refresh against the new revision.",
      true,
    ],
  ])("saving defaults with %s", async (name, value, text, saved) => {
    await mount(
      f.page,
      { defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false }, participants: [] },
      { devices: [{ deviceId: 101, alias: "Core 101" }] },
    );
    const field = panel(f.page).getByRole("textbox", {
      name: name === "an empty study" ? "Default Study" : "Default Session",
    });
    await field.fill(value);
    await panel(f.page).getByRole("button", { name: "Save defaults" }).click();
    const saves = async () =>
      (await fakeCalls(f.page)).filter((c) => c.cmd === "save_study_info_defaults").map((c) => c.args);
    await panel(f.page).getByText(text, { exact: true }).waitFor();
    expect(await saves()).toEqual(
      saved ? [{ gatewayScope: MOCK_SCOPE, defaultStudy: "S1", defaultSession: "2", automaticWhenReady: false }] : [],
    );
  });

  it("exports both CSV files with their names and bytes", async () => {
    await mount(
      f.page,
      {
        defaults: { default_study: "S1", default_session: "1", automatic_when_ready: false },
        participants: [
          {
            participant_id: "P001",
            display_name: "Ann",
            assigned_device_id: 101,
            study_info: { comment: "-5 min", electrode_distance: "200" },
          },
        ],
      },
      { devices: [{ deviceId: 101, alias: "Core 101" }], selectedDeviceIds: [101] },
    );
    await panel(f.page).getByRole("button", { name: "Send study info & verify" }).click();
    await panel(f.page).getByText("Verified study metadata on 1 device(s).", { exact: true }).waitFor();
    const download = (name: string) => downloadOf(f.page, panel(f.page).getByRole("button", { name }));
    expect(await download("Export assignment CSV")).toEqual({
      name: "study-assignments-mock_ethernet-gateway-1.csv",
      bytes: "device_id,subject,study,session,comment,distance\r\n101,P001,S1,1,'-5 min,200\r\n",
    });
    const verification = await download("Export verification CSV");
    expect(verification.name).toBe("study-verification-mock_ethernet-gateway-1.csv");
    const [header, line, ...rest] = verification.bytes.split("\n");
    expect(header).toBe(
      "gateway_scope,device_id,generation,stable_fingerprint,observed_stable_fingerprint,current_session,protocol,controller_id,ready,verified_at_ms",
    );
    expect(line).toMatch(/^mock:ethernet-gateway-1,101,1,([0-9a-f]{8}),\1,1,v2,mock:gateway-1,true,\d+$/);
    expect(Number(line.split(",").pop())).toBe(FROZEN_AT.getTime());
    expect(rest).toEqual([]);
  });
});

describe("automatic bar", () => {
  it.each([
    ["succeeds on the third attempt", 2, "Verified study info on 1 device(s)."],
    [
      "stops after three attempts",
      3,
      "Automatic retry stopped for 1 device(s). Use Send ready & verify after resolving: ",
    ],
  ])("retries a temporary failure at 5 s and 15 s, then %s", async (_name, failures, last) => {
    await mount(
      f.page,
      {
        ...P001_ON_7,
        defaults: { default_study: "S1", default_session: "1", automatic_when_ready: true },
        gatewayFaults: [
          { match: "!STUDY_STATUS_V2", kind: "throw", text: "gateway transport failed", times: failures },
        ],
      },
      { mode: "ethernet", scope: NET_SCOPE, show: ["bar"], devices: [{ deviceId: 7, alias: "Core 7" }] },
    );
    const bar = f.page.getByTestId("study-info-bar");
    const attempts = async () => (await gatewayLines(f.page)).filter((l) => l.text === "!STUDY_STATUS_V2;").length;
    await bar
      .getByText(
        /^Temporary gateway or transport failure\. Studio will retry 1 device\(s\) in 5s; automatic attempts are capped at 3\. Last error: .*gateway transport failed/,
      )
      .waitFor();
    await screen(f.page, "study-bar-retry");
    await f.page.clock.runFor(4900);
    expect(await attempts()).toBe(1);
    await f.page.clock.runFor(100);
    await bar
      .getByText(
        /^Temporary gateway or transport failure\. Studio will retry 1 device\(s\) in 15s; automatic attempts are capped at 3\. /,
      )
      .waitFor();
    expect(await attempts()).toBe(2);
    await f.page.clock.runFor(14_900);
    expect(await attempts()).toBe(2);
    await f.page.clock.runFor(100);
    await bar.getByText(last, { exact: last.endsWith(".") }).waitFor();
    // Nothing more is sent on its own.
    const after = await attempts();
    await f.page.clock.runFor(60_000);
    expect(await attempts()).toBe(after);
  });
});
