// The coordinator page's own small controls on its tokens.
import type { ButtonHTMLAttributes, ReactNode } from "react";

export type Tone = "neutral" | "accent" | "online" | "stale" | "offline" | "recording" | "warn" | "error";

export function Badge({
  tone = "neutral",
  children,
  title,
  label,
}: {
  tone?: Tone;
  children: ReactNode;
  title?: string;
  label?: string;
}) {
  return (
    <span className="coord-badge" data-tone={tone} title={title} aria-label={label}>
      {children}
    </span>
  );
}

export interface CoordButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: "primary" | "secondary" | "ghost" | "danger";
  size?: "sm" | "md" | "lg";
  loading?: boolean;
}

export function Btn({
  variant = "secondary",
  size = "md",
  loading = false,
  children,
  type = "button",
  disabled,
  ...rest
}: CoordButtonProps) {
  return (
    <button
      type={type}
      className="coord-btn"
      data-variant={variant}
      data-size={size}
      disabled={disabled || loading}
      {...rest}
    >
      {loading ? <span className="coord-spinner" aria-hidden="true" /> : null}
      {children}
    </button>
  );
}

export function Card({ children, className, label }: { children: ReactNode; className?: string; label?: string }) {
  return (
    <section className={`coord-card ${className ?? ""}`} aria-label={label}>
      {children}
    </section>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="coord-kbd">{children}</kbd>;
}
