import { describe, expect, it } from "vitest";
import { DESKTOP_ANSWERS } from "../../../test/desktop-answers";
import { QuestionnaireSubmissions } from "../../api/schemas/study";
import {
  buildRows,
  controlEntries,
  CSV_HEADER,
  filterRows,
  joinRows,
  payloadFileName,
  rowOf,
  rowsCsv,
  rowsJson,
  sameRows,
  stampOf,
  type SubmissionRow,
} from "./rows";

const read = (items: unknown[]) => QuestionnaireSubmissions.parse(items);

describe("rows", () => {
  it.each<[string, unknown, Partial<SubmissionRow> | null]>([
    [
      "snake case",
      {
        device_id: 7,
        wearer_name: " Ann ",
        queue_position: 2,
        assigned_ms: 5,
        created_ms: 9,
        payload: { a: 1 },
        source: "api",
      },
      {
        deviceId: 7,
        wearerName: "Ann",
        queuePosition: 2,
        assignedMs: 5,
        updatedMs: 9,
        questionnaire: { a: 1 },
        notesCount: 0,
        source: "api",
      },
    ],
    [
      "camel case",
      { deviceId: 8.9, wearerName: "Bo", queuePosition: 1, assignedMs: 3, createdMs: 4 },
      { deviceId: 8, wearerName: "Bo", queuePosition: 1, assignedMs: 3, updatedMs: 4, questionnaire: {} },
    ],
    [
      "empty texts and odd numbers",
      { device_id: 0, wearer_name: "  ", source: "", queue_position: "2", created_ms: Number.NaN, payload: [1] },
      { deviceId: 0, wearerName: null, source: null, queuePosition: null, updatedMs: null, questionnaire: {} },
    ],
    ["a device id past 65535", { device_id: 65536 }, null],
    ["a negative device id", { device_id: -1 }, null],
    ["a text device id", { device_id: "7" }, null],
    ["not an object", "row", null],
  ])("%s", (_, item, expected) => {
    const rows = read([item]).map(rowOf);
    if (expected === null) expect(rows).toEqual([]);
    else expect(rows[0]).toMatchObject(expected);
  });

  it("sorts newest first (absent as 0), keeps the listing's order on ties, and reads the desktop's answer", () => {
    const rows = buildRows(
      read([
        { device_id: 1, created_ms: 5 },
        { device_id: 2 },
        { device_id: 3, created_ms: 9 },
        { device_id: 4, created_ms: 5 },
      ]),
      null,
    );
    expect(rows.map((r) => r.deviceId)).toEqual([3, 1, 4, 2]);
    expect(
      buildRows(read(DESKTOP_ANSWERS.list_questionnaire_submissions as unknown[]), null).map((r) => [
        r.deviceId,
        r.wearerName,
      ]),
    ).toEqual([
      [7, "Ann"],
      [0, null],
    ]);
  });

  it("fills what a submission lacks from its device's control entry; present values stay", () => {
    const control = {
      participants: {
        "7": { device_id: 7, source: "control", wearer: { wearer_name: "Ann", queue_position: 3, assigned_ms: 100 } },
        "9": { wearer: { wearer_name: "Cy" } },
      },
    };
    const entries = controlEntries(control);
    expect(Array.from(entries.keys())).toEqual([7, 9]);
    const rows = read([{ device_id: 7 }, { device_id: 9, wearer_name: "Given", source: "api" }, { device_id: 5 }]).map(
      rowOf,
    );
    expect(
      joinRows(rows, entries).map((r) => [r.deviceId, r.wearerName, r.queuePosition, r.assignedMs, r.source]),
    ).toEqual([
      [7, "Ann", 3, 100, "control"],
      [9, "Given", null, null, "api"],
      [5, null, null, null, null],
    ]);
    expect(
      Array.from(controlEntries({ participants: [{ device_id: 4, wearer: { wearer_name: "Di" } }] }).entries()),
    ).toEqual([[4, { wearerName: "Di", queuePosition: null, assignedMs: null, source: null }]]);
    expect(controlEntries(null).size).toBe(0);
  });

  it("filters on device id, wearer name and payload text in any case", () => {
    const rows = read([
      { device_id: 12, wearer_name: "Ann", payload: { consent: "YES" } },
      { device_id: 3, wearer_name: "Bo", payload: { note: "no" } },
      { device_id: 7, wearer_name: "Yesenia", payload: {} },
    ]).map(rowOf);
    const ids = (f: string) => filterRows(rows, f).map((r) => r.deviceId);
    expect(ids("yes")).toEqual([12, 7]);
    expect(ids("  ")).toEqual([12, 3, 7]);
    expect(ids("1")).toEqual([12]);
    expect(ids("BO")).toEqual([3]);
    expect(ids("consent")).toEqual([12]);
  });
});

describe("refreshes", () => {
  it("tell unchanged rows from new ones", () => {
    const base = read([
      { submission_id: 1, device_id: 7, payload: { a: 1 } },
      { device_id: 8, payload: { b: 1 } },
    ]).map(rowOf);
    const again = read([
      { submission_id: 1, device_id: 7, payload: { a: 1 } },
      { device_id: 8, payload: { b: 1 } },
    ]).map(rowOf);
    expect(sameRows(base, again)).toBe(true);
    const cases: [string, unknown[]][] = [
      ["one more row", [{ submission_id: 1, device_id: 7 }, { device_id: 8, payload: { b: 1 } }, { device_id: 9 }]],
      [
        "another submission",
        [
          { submission_id: 2, device_id: 7, payload: { a: 1 } },
          { device_id: 8, payload: { b: 1 } },
        ],
      ],
      [
        "a name joined in",
        [
          { submission_id: 1, device_id: 7, wearer_name: "Ann", payload: { a: 1 } },
          { device_id: 8, payload: { b: 1 } },
        ],
      ],
      [
        "a payload without an id that changed",
        [
          { submission_id: 1, device_id: 7, payload: { a: 1 } },
          { device_id: 8, payload: { b: 2 } },
        ],
      ],
    ];
    for (const [name, items] of cases) expect(sameRows(base, read(items).map(rowOf)), name).toBe(false);
  });
});

describe("exports", () => {
  const rows = read([
    {
      device_id: 7,
      wearer_name: "Ann",
      queue_position: 1,
      assigned_ms: 1767225600000,
      created_ms: 1767225660000,
      source: "api",
      payload: { a: [1, 2], b: "=1+1", c: null, d: true, e: { x: "y" } },
    },
    { device_id: 3, payload: {} },
  ]).map(rowOf);

  it("writes one CSV line per pair, seven values first, neutralising formulas, LF between lines", () => {
    const csv = rowsCsv(rows);
    expect(csv.split("\n")).toEqual([
      CSV_HEADER,
      "7,Ann,1,1767225600000,1767225660000,0,api,device_id,7",
      "7,Ann,1,1767225600000,1767225660000,0,api,wearer_name,Ann",
      "7,Ann,1,1767225600000,1767225660000,0,api,queue_position,1",
      "7,Ann,1,1767225600000,1767225660000,0,api,assigned_ms,1767225600000",
      "7,Ann,1,1767225600000,1767225660000,0,api,updated_ms,1767225660000",
      "7,Ann,1,1767225600000,1767225660000,0,api,notes_count,0",
      "7,Ann,1,1767225600000,1767225660000,0,api,source,api",
      '7,Ann,1,1767225600000,1767225660000,0,api,q.a,"[1,2]"',
      "7,Ann,1,1767225600000,1767225660000,0,api,q.b,'=1+1",
      "7,Ann,1,1767225600000,1767225660000,0,api,q.c,",
      "7,Ann,1,1767225600000,1767225660000,0,api,q.d,true",
      '7,Ann,1,1767225600000,1767225660000,0,api,q.e,"{""x"":""y""}"',
      "3,,,,,0,,device_id,3",
      "3,,,,,0,,wearer_name,",
      "3,,,,,0,,queue_position,",
      "3,,,,,0,,assigned_ms,",
      "3,,,,,0,,updated_ms,",
      "3,,,,,0,,notes_count,0",
      "3,,,,,0,,source,",
    ]);
    expect(csv.endsWith("\n")).toBe(false);
  });

  it("writes a value that cannot be serialised as a marker", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    const [row] = read([{ device_id: 1, payload: { big: 10n, loop } }]).map(rowOf);
    expect(rowsCsv([row]).split("\n").slice(-2)).toEqual([
      "1,,,,,0,,q.big,[unserializable]",
      "1,,,,,0,,q.loop,[unserializable]",
    ]);
  });

  it("writes JSON with exactly the row keys, indented by two", () => {
    expect(JSON.parse(rowsJson(rows))[1]).toEqual({
      deviceId: 3,
      wearerName: null,
      queuePosition: null,
      assignedMs: null,
      updatedMs: null,
      questionnaire: {},
      notesCount: 0,
      source: null,
    });
    expect(rowsJson(rows).split("\n")[1]).toBe("  {");
  });

  it.each([
    [1767323045678, "2026-01-02T03-04-05-678Z"],
    [null, "export"],
    [Number.NaN, "export"],
    [8.64e15 + 1, "export"],
  ])("stamp of %s is %s", (ms, stamp) => {
    expect(stampOf(ms)).toBe(stamp);
  });

  it("names a payload download only with an assignment time", () => {
    expect(payloadFileName(rows[0])).toBe("questionnaire-device-7-2026-01-01T00-00-00-000Z.json");
    expect(payloadFileName(rows[1])).toBeNull();
  });
});
