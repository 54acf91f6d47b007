// Start-up decisions of the main page, kept free of the DOM so they can be tested as tables.

export type WindowKind = "main" | "presenter";

export const LABEL_RETRY_MS = 50;
export const LABEL_TRIES = 20;
export const MAX_CRASH_REPORTS = 64;

export function platformMark(userAgent: string, platform: string): "linux" | "default" {
  return `${userAgent} ${platform}`.toLowerCase().includes("linux") ? "linux" : "default";
}

// The address alone decides a presenter load, without waiting for the window label.
export function kindFromAddress(search: string, hash: string): WindowKind | null {
  if (new URLSearchParams(search).get("mode") === "presenter") return "presenter";
  if (hash === "#presenter") return "presenter";
  return null;
}

export interface KindDeps {
  search: string;
  hash: string;
  readLabel: () => string | null;
  wait: (ms: number) => Promise<void>;
}

export async function detectWindowKind(deps: KindDeps): Promise<WindowKind> {
  const fromAddress = kindFromAddress(deps.search, deps.hash);
  if (fromAddress) return fromAddress;
  for (let attempt = 1; attempt <= LABEL_TRIES; attempt += 1) {
    const label = deps.readLabel();
    if (label === "presenter") return "presenter";
    if (label === "main") return "main";
    if (attempt < LABEL_TRIES) await deps.wait(LABEL_RETRY_MS);
  }
  return "main";
}

export interface FailureParts {
  message: string;
  stack: string | null;
  source: string | null;
}

export function describeFailure(value: unknown): FailureParts {
  if (value instanceof Error) {
    return { message: value.message, stack: value.stack ?? null, source: value.name };
  }
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    const message = "message" in record ? String(record.message) : String(value);
    return {
      message,
      stack: typeof record.stack === "string" ? record.stack : null,
      source: typeof record.source === "string" ? record.source : null,
    };
  }
  return { message: String(value), stack: null, source: null };
}

export function startupDiagnostics(
  detail: string,
  href: string,
  search: string,
  hash: string,
  kind: WindowKind,
): string {
  return [
    detail,
    "",
    "--- startup diagnostics ---",
    `href=${href}`,
    `search=${search || "<empty>"}`,
    `hash=${hash || "<empty>"}`,
    `kind=${kind}`,
  ].join("\n");
}

export interface CrashReport {
  kind: string;
  message: string;
  source: string | null;
  stack: string | null;
  windowLabel: string;
  href: string;
}

// Reports at most 64 failures per page load; a failing report only warns on the console.
export function createCrashReporter(
  send: (report: CrashReport) => Promise<unknown>,
  context: () => { windowLabel: string; href: string },
  warn: (...args: unknown[]) => void = console.warn,
) {
  let attempts = 0;
  return async (kind: string, failure: unknown, source?: string | null): Promise<void> => {
    attempts += 1;
    if (attempts > MAX_CRASH_REPORTS) return;
    const parts = describeFailure(failure);
    const { windowLabel, href } = context();
    try {
      await send({
        kind,
        message: parts.message,
        source: source ?? parts.source,
        stack: parts.stack,
        windowLabel,
        href,
      });
    } catch (error) {
      warn("failed to persist frontend crash log:", error);
    }
  };
}
