import { describe, expect, it } from "vitest";
import { FORM_DEFAULTS, stepParams } from "./steps";

const form = { sessionPath: "/data/rec/s1.kvd", sidecarPath: "", outputDir: "./.tzor_store" };

describe("Offline Pipeline parameters", () => {
  it.each([
    ["validate", form, { session_data_path: "/data/rec/s1.kvd", session_sidecar_json: "", device_family_hint: null }],
    [
      "decode",
      form,
      {
        session_data_path: "/data/rec/s1.kvd",
        session_sidecar_json: null,
        output_dir: "./.tzor_store",
        device_family_hint: null,
      },
    ],
    [
      "decode",
      { ...form, sidecarPath: "/data/rec/s1.json" },
      {
        session_data_path: "/data/rec/s1.kvd",
        session_sidecar_json: "/data/rec/s1.json",
        output_dir: "./.tzor_store",
        device_family_hint: null,
      },
    ],
    ["features", form, { decoded_dir: "./.tzor_store", profile: "mvp_eda" }],
  ] as const)("%s sends its parameters", (step, f, params) => {
    expect(stepParams(step, f)).toEqual(params);
  });

  it.each(["validate", "decode", "features"] as const)(
    "%s sends nothing without a session path or an output folder",
    (step) => {
      expect(stepParams(step, FORM_DEFAULTS)).toBeNull();
      expect(stepParams(step, { ...form, outputDir: "" })).toBeNull();
    },
  );
});
