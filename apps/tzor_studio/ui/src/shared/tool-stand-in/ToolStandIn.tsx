// What a tool's tab shows until that tool is built: its title and description, and a plain line
// saying so, so a stand-in is never taken for the tool itself.
import type { ToolProps } from "../../shell/tool-contract";

export function ToolStandIn({ tool }: ToolProps) {
  return (
    <section className="tzor-elevated-panel m-6 rounded-2xl border border-border bg-card p-8" data-testid={`tool-${tool.key}`}>
      <h2 className="text-2xl font-semibold text-card-foreground">{tool.title}</h2>
      <p className="mt-2 text-muted-foreground">{tool.description}</p>
      <p className="mt-4 text-sm text-muted-foreground">This tool is not available in this build yet.</p>
    </section>
  );
}
