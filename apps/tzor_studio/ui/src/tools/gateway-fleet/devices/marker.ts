// The manual marker a device is sent: its code and label as the composer reads them, the saved
// list's duplicate rule, and where the composer floats.

export const MARKER_LABEL_MAX = 32;

export function normalizeMarker(code: unknown, label: unknown): { markerCode: number; label: string } {
  const n = Math.trunc(Number(code));
  const markerCode = Number.isFinite(n) ? Math.min(65535, Math.max(1, n)) : 1;
  const text = typeof label === "string" ? label.trim().replace(/\s+/g, " ").slice(0, MARKER_LABEL_MAX) : "";
  return { markerCode, label: text };
}

export function isSavedMarker(saved: readonly { code: number; label: string }[], code: number, label: string): boolean {
  const lower = label.toLowerCase();
  return saved.some((p) => p.code === code && p.label.toLowerCase() === lower);
}

export const COMPOSER_WIDTH = 420;
export const COMPOSER_ASSUMED_HEIGHT = 520;
const MARGIN = 12;
const GAP = 8;

export interface Placement {
  top: number;
  left: number;
  width: number;
  below: boolean;
}

// Below the button when the assumed height fits under it, else above it; its right edge on the
// button's, kept inside the window.
export function composerPlacement(
  button: { top: number; bottom: number; right: number },
  viewport: { width: number; height: number },
): Placement {
  const width = Math.min(COMPOSER_WIDTH, viewport.width - 2 * MARGIN);
  const below = viewport.height - button.bottom >= MARGIN + COMPOSER_ASSUMED_HEIGHT;
  const top = below ? button.bottom + GAP : Math.max(MARGIN, button.top - GAP - COMPOSER_ASSUMED_HEIGHT);
  const right = Math.min(button.right, viewport.width - MARGIN);
  const left = Math.max(MARGIN, right - width);
  return { top, left, width, below };
}
