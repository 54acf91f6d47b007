// The Offline Pipeline's three engine steps and what each sends from the form.
export interface OfflineForm {
  sessionPath: string;
  sidecarPath: string;
  outputDir: string;
}

export const FORM_DEFAULTS: OfflineForm = { sessionPath: "", sidecarPath: "", outputDir: "./.tzor_store" };

export type Step = "validate" | "decode" | "features";

export const STEP_METHODS = {
  validate: "offline.validate",
  decode: "offline.decode",
  features: "offline.features",
} as const;

// Null when the form lacks a session path or an output folder: nothing is sent.
export function stepParams(step: Step, form: OfflineForm): Record<string, unknown> | null {
  if (form.sessionPath === "" || form.outputDir === "") return null;
  switch (step) {
    case "validate":
      // The validator takes the sidecar as typed, an empty text for none.
      return { session_data_path: form.sessionPath, session_sidecar_json: form.sidecarPath, device_family_hint: null };
    case "decode":
      return {
        session_data_path: form.sessionPath,
        session_sidecar_json: form.sidecarPath === "" ? null : form.sidecarPath,
        output_dir: form.outputDir,
        device_family_hint: null,
      };
    case "features":
      return { decoded_dir: form.outputDir, profile: "mvp_eda" };
  }
}
