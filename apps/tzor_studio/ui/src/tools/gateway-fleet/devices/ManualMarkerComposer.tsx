// One manual marker for one Core: a saved one or a one-off, sent once and confirmed by the Core's
// acknowledgement before the composer closes.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { createPortal } from "react-dom";
import { MessageSquarePlus } from "lucide-react";
import { useMarkerPreferences } from "../../../prefs/slices/hooks";
import { Button, Input } from "../../../ui/controls";
import { Badge } from "../lib/ui";
import { composerPlacement, isSavedMarker, MARKER_LABEL_MAX, normalizeMarker, type Placement } from "./marker";

export interface ManualMarkerComposerProps {
  deviceId: number;
  commandPending: boolean;
  isRecording: boolean;
  defaultCode?: number | null;
  defaultLabel?: string | null;
  onSend: (deviceId: number, marker: { markerCode: number; label: string }) => Promise<unknown> | unknown;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The closed composer is only its button: a row that redraws for a change of recording state
// leaves the button alone.
const ComposerTrigger = memo(function ComposerTrigger(p: {
  deviceId: number;
  open: boolean;
  disabled: boolean;
  buttonRef: RefObject<HTMLButtonElement>;
  onToggle: () => void;
}) {
  return (
    <Button
      ref={p.buttonRef}
      variant="outline"
      size="icon"
      aria-label={`Compose manual marker for Core ${p.deviceId}`}
      aria-expanded={p.open}
      data-no-card-drag="true"
      disabled={p.disabled}
      onClick={p.onToggle}
    >
      <MessageSquarePlus className="h-4 w-4" />
    </Button>
  );
});

export const ManualMarkerComposer = memo(function ManualMarkerComposer(props: ManualMarkerComposerProps) {
  const { deviceId, commandPending, isRecording, onSend, defaultCode, defaultLabel } = props;
  const presets = useMarkerPreferences((s) => s.manualMarkerPresets);
  const savePreset = useMarkerPreferences((s) => s.saveManualMarkerPreset);
  const removePreset = useMarkerPreferences((s) => s.removeManualMarkerPreset);
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState("1");
  const [label, setLabel] = useState("Manual note");
  const [presetId, setPresetId] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = button.current?.getBoundingClientRect();
    if (rect) setPlacement(composerPlacement(rect, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  const toggle = useCallback(() => {
    if (open) return setOpen(false);
    setCode(String(defaultCode ?? 1));
    setLabel(defaultLabel ?? "Manual note");
    setPresetId("");
    setError(null);
    setOpen(true);
  }, [open, defaultCode, defaultLabel]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (panel.current?.contains(target) || button.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const marker = normalizeMarker(code, label);
  const own = presets.filter((p) => !p.builtIn);
  const chosen = presets.find((p) => p.id === presetId);
  const duplicate = isSavedMarker(own, marker.markerCode, marker.label);

  const send = async () => {
    if (sending || commandPending) return;
    if (marker.label === "") return setError("Type a marker label before sending.");
    if (!isRecording) return setError("Start recording on this Core before sending a marker.");
    setError(null);
    setSending(true);
    try {
      await onSend(deviceId, marker);
      setOpen(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const save = () => {
    if (marker.label === "") return setError("Type a short marker label before saving it.");
    if (duplicate) return setError("That code and label are already in your saved list.");
    setError(null);
    savePreset({ code: marker.markerCode, label: marker.label });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
    }
  };

  const title = `Manual marker · Core ${deviceId}`;
  return (
    <>
      <ComposerTrigger deviceId={deviceId} open={open} disabled={commandPending} buttonRef={button} onToggle={toggle} />
      {open &&
        placement &&
        createPortal(
          <div
            ref={panel}
            role="dialog"
            aria-label={title}
            data-no-card-drag="true"
            data-placement={placement.below ? "below" : "above"}
            className="fixed z-50 space-y-3 rounded-2xl border border-border bg-card p-4 text-sm shadow-xl"
            style={{ top: placement.top, left: placement.left, width: placement.width }}
            onKeyDown={onKeyDown}
          >
            <div className="flex items-start justify-between gap-2">
              <h4 className="font-semibold">{title}</h4>
              <Badge variant={isRecording ? "default" : "outline"}>
                {isRecording ? "Recording" : "Recording required"}
              </Badge>
            </div>
            <p className="text-muted-foreground">
              Choose a reusable marker or type a one-off event. Studio confirms the Core ACK before reporting success.
            </p>
            <label className="block space-y-1">
              <span className="font-medium">Saved marker list</span>
              <select
                className="h-9 w-full rounded-xl border border-input bg-background px-2"
                value={presetId}
                onChange={(e) => {
                  const p = presets.find((x) => x.id === e.target.value);
                  setPresetId(e.target.value);
                  if (p) {
                    setCode(String(p.code));
                    setLabel(p.label);
                  }
                }}
              >
                <option value="">Choose a saved marker…</option>
                <optgroup label="Generic markers">
                  {presets
                    .filter((p) => p.builtIn)
                    .map((p) => (
                      <option key={p.id} value={p.id}>{`${p.label} · code ${p.code}`}</option>
                    ))}
                </optgroup>
                {own.length > 0 && (
                  <optgroup label="Your markers">
                    {own.map((p) => (
                      <option key={p.id} value={p.id}>{`${p.label} · code ${p.code}`}</option>
                    ))}
                  </optgroup>
                )}
              </select>
            </label>
            {chosen && !chosen.builtIn && (
              <Button
                variant="ghost"
                size="sm"
                onClick={() => {
                  removePreset(chosen.id);
                  setPresetId("");
                }}
              >
                Remove from saved list
              </Button>
            )}
            <div className="grid grid-cols-[8rem_1fr] gap-2">
              <label className="space-y-1">
                <span className="font-medium">Marker code</span>
                <Input
                  type="number"
                  min={1}
                  max={65535}
                  value={code}
                  onChange={(e) => {
                    setCode(e.target.value);
                    setPresetId("");
                  }}
                />
              </label>
              <label className="space-y-1">
                <span className="flex justify-between font-medium">
                  Marker label{" "}
                  <span className="text-xs text-muted-foreground">{`${label.length}/${MARKER_LABEL_MAX}`}</span>
                </span>
                <Input
                  maxLength={MARKER_LABEL_MAX}
                  placeholder="Describe the observed event"
                  value={label}
                  onChange={(e) => {
                    setLabel(e.target.value);
                    setPresetId("");
                  }}
                />
              </label>
            </div>
            <div className="flex items-center justify-between gap-2">
              <p className="text-xs text-muted-foreground">
                Save useful labels once, then reuse them from Control or Devices all day.
              </p>
              <Button variant="outline" size="sm" disabled={marker.label === "" || duplicate} onClick={save}>
                Save to list
              </Button>
            </div>
            {error && (
              <p role="alert" className="text-red-600">
                {error}
              </p>
            )}
            <div className="flex items-center justify-between gap-2">
              <span className="text-xs text-muted-foreground">Ctrl/⌘ + Enter to send</span>
              <div className="flex gap-2">
                <Button variant="ghost" size="sm" onClick={() => setOpen(false)}>
                  Cancel
                </Button>
                <Button
                  size="sm"
                  disabled={commandPending || sending || !isRecording || marker.label === ""}
                  onClick={() => void send()}
                >
                  {sending ? "Waiting for ACK…" : "Send marker"}
                </Button>
              </div>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
});
