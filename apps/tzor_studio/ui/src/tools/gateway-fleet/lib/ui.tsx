// Card and badge of the tool's screens. Stand-ins with the shared controls' names and props until
// those land in src/ui/controls.tsx; then this file re-exports them.
import type { ReactNode } from "react";
import { cn } from "../../../lib/cn";

export function Card(props: {
  title?: ReactNode;
  description?: ReactNode;
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
  "data-testid"?: string;
  "aria-label"?: string;
}) {
  const header = props.title !== undefined || props.description !== undefined || props.aside !== undefined;
  return (
    <section
      className={cn("tzor-elevated-panel rounded-2xl border border-border bg-card text-card-foreground", props.className)}
      data-testid={props["data-testid"]}
      aria-label={props["aria-label"]}
    >
      {header && (
        <header className="flex flex-wrap items-start justify-between gap-3 px-5 pt-5">
          <div className="min-w-0 space-y-1">
            {props.title !== undefined && <h3 className="text-base font-semibold leading-tight">{props.title}</h3>}
            {props.description !== undefined && <p className="text-sm text-muted-foreground">{props.description}</p>}
          </div>
          {props.aside}
        </header>
      )}
      <div className="space-y-3 p-5">{props.children}</div>
    </section>
  );
}

export type BadgeVariant = "default" | "secondary" | "outline" | "destructive";

const BADGES: Record<BadgeVariant, string> = {
  default: "border-transparent bg-primary text-primary-foreground",
  secondary: "border-transparent bg-secondary text-secondary-foreground",
  outline: "border-border text-foreground",
  destructive: "border-transparent bg-red-600 text-white",
};

export function Badge({ variant = "default", className, children, title }: { variant?: BadgeVariant; className?: string; children: ReactNode; title?: string }) {
  return (
    <span className={cn("inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-xs font-semibold", BADGES[variant], className)} data-variant={variant} title={title}>
      {children}
    </span>
  );
}
