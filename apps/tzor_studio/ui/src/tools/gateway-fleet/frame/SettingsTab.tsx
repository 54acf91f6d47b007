// The Settings tab: the sections' navigation and the chosen section beside it.
import type { ReactNode } from "react";
import { cn } from "../../../lib/cn";
import { useFleetRuntime, useFleetUi } from "./context";
import { ADVANCED_SECTIONS, PRIMARY_SECTIONS, type SettingsSection } from "./fleet";

export function SettingsTab({ sections }: { sections: Record<SettingsSection, () => ReactNode> }) {
  const runtime = useFleetRuntime();
  const chosen = useFleetUi((s) => s.section);
  const item = ([id, label]: [SettingsSection, string]) => (
    <li key={id}>
      <button
        type="button"
        aria-current={chosen === id ? "page" : undefined}
        className={cn(
          "w-full rounded-lg px-3 py-1.5 text-left text-sm",
          chosen === id ? "bg-primary text-primary-foreground" : "hover:bg-muted",
        )}
        onClick={() => runtime.ui.setState({ section: id })}
      >
        {label}
      </button>
    </li>
  );
  return (
    <div className="grid gap-4 lg:grid-cols-[220px_1fr]">
      <nav aria-label="Settings sections" className="space-y-2">
        <ul className="space-y-1">{PRIMARY_SECTIONS.map(item)}</ul>
        <div className="px-3 pt-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground">Advanced</div>
        <ul className="space-y-1">{ADVANCED_SECTIONS.map(item)}</ul>
      </nav>
      <div className="min-w-0 space-y-4" data-settings-section={chosen}>
        {sections[chosen]()}
      </div>
    </div>
  );
}
