// Small display pieces of the device rows and cards.
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
import { Input } from "../../../ui/controls";
import { Badge } from "../lib/ui";

const TRUST: Record<string, [string, string]> = {
  gateway_trusted: ["GW", "Trust: Gateway (best)"],
  ble_trusted: ["BLE", "Trust: BLE"],
  manual_trusted: ["Manual", "Trust: Manual"],
  rtc_retained_trusted: ["RTC", "Trust: RTC retained"],
  untrusted: ["Untrusted", "Trust: Untrusted"],
};

export function TimeTrustBadge({ state }: { state: string | null | undefined }) {
  const [text, name] = TRUST[state ?? ""] ?? ["?", "Trust: Unknown (awaiting P4)"];
  return (
    <span role="img" aria-label={name} title={name}>
      <Badge variant={state === "untrusted" ? "destructive" : "outline"}>{text}</Badge>
    </span>
  );
}

export function NtpBadge({
  synced,
  skewMs,
}: {
  synced: boolean | null | undefined;
  skewMs: number | null | undefined;
}) {
  let text = "NTP ?";
  if (synced === true)
    text = typeof skewMs === "number" && Number.isFinite(skewMs) ? `NTP ${Math.round(skewMs)}ms` : "NTP ok";
  else if (synced === false) text = "NTP no";
  return <Badge variant={synced === false ? "secondary" : "outline"}>{text}</Badge>;
}

export const StatTile = memo(function StatTile({
  label,
  value,
  detail,
  className,
  ariaLabel,
  highlight,
}: {
  label: string;
  value: ReactNode;
  detail?: ReactNode;
  className?: string;
  ariaLabel?: string;
  highlight?: boolean;
}) {
  return (
    <div
      className={`rounded-xl border px-2 py-1 ${highlight ? "border-primary bg-primary/10" : "border-border"} ${className ?? ""}`}
      aria-label={ariaLabel}
      role={ariaLabel ? "group" : undefined}
    >
      <div className="text-[10px] font-semibold uppercase tracking-wide text-muted-foreground">{label}</div>
      <div className="text-sm font-semibold">{value}</div>
      {detail !== undefined && <div className="text-[11px] text-muted-foreground">{detail}</div>}
    </div>
  );
});

// Builds its content only while its tab is the active one.
export function LazyTabContent({
  active,
  value,
  children,
}: {
  active: boolean;
  value: string;
  children: () => ReactNode;
}) {
  if (!active) return null;
  return <div data-tab-content={value}>{children()}</div>;
}

// Persists the trimmed text a moment after the last keystroke, when it differs from the value.
export function DebouncedTextInput(props: {
  value: string;
  placeholder?: string;
  ariaLabel: string;
  disabled?: boolean;
  pending?: boolean;
  onPersist: (value: string) => void;
}) {
  const { value, disabled, onPersist } = props;
  const [text, setText] = useState(value);
  const persist = useRef(onPersist);
  useEffect(() => {
    persist.current = onPersist;
  }, [onPersist]);
  useEffect(() => setText(value), [value]);
  useEffect(() => {
    if (disabled || text.trim() === value.trim()) return;
    const timer = setTimeout(() => persist.current(text.trim()), 250);
    return () => clearTimeout(timer);
  }, [text, value, disabled]);
  return (
    <div className="flex items-center gap-2">
      <Input
        value={text}
        placeholder={props.placeholder}
        aria-label={props.ariaLabel}
        disabled={disabled}
        onChange={(e) => setText(e.target.value)}
      />
      {props.pending && <span className="text-xs text-muted-foreground">Saving?</span>}
    </div>
  );
}
