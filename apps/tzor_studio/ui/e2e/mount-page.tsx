// The page side of mount-tool.ts: renders one tool of the registry, or one component with the
// props the test gave, into #root with the page's query cache and the shell's default services,
// but without the shell.
import { Suspense, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { notifyManager, QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { toolInfoOf, toolOf } from "../src/shell/registry";
import type { ToolKey } from "../src/shell/tool-contract";
import { studioStore, useStudio } from "../src/store/studio-store";

// The shared log as plain lines, "<level> <message>", for tests of what a tool logs.
function MountLog() {
  const logs = useStudio((s) => s.logs);
  return (
    <ol data-testid="mount-log">
      {logs.map((l, i) => (
        <li key={i}>{`${l.level} ${l.message}`}</li>
      ))}
    </ol>
  );
}

// The query cache hands its answers to the components on a zero-delay timer, which a frozen page
// clock never fires; in a mounted tool they arrive in the same turn instead.
notifyManager.setScheduler(queueMicrotask);

function render(node: JSX.Element) {
  const element = document.getElementById("root");
  if (!element) throw new Error("mount page has no #root");
  const client = new QueryClient({ defaultOptions: { queries: { retry: 1, refetchOnWindowFocus: false } } });
  createRoot(element).render(
    <QueryClientProvider client={client}>
      <Suspense fallback={<p data-testid="mount-loading">Loading</p>}>{node}</Suspense>
    </QueryClientProvider>,
  );
  document.documentElement.dataset.mounted = "true";
}

declare global {
  interface Window {
    // Closes (false) or opens again (true) the mounted tool, as leaving its tab and coming back does.
    __setToolOpen?: (open: boolean) => void;
  }
}

function Reopenable({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(true);
  useEffect(() => {
    window.__setToolOpen = setOpen;
  }, []);
  return open ? <>{children}</> : <p data-testid="tool-closed">closed</p>;
}

export async function renderTool(
  key: ToolKey,
  withContext: boolean,
  withLog = false,
  activeSessionId: string | null = null,
) {
  if (activeSessionId !== null) studioStore.getState().setActiveSessionId(activeSessionId);
  const entry = toolOf(key);
  if (entry.key !== key) throw new Error(`no tool ${key} in the registry`);
  const { default: Tool, contextPanel: Context } = await entry.load();
  const tool = toolInfoOf(entry);
  render(
    <>
      <Reopenable>
        <Tool tool={tool} />
      </Reopenable>
      {withContext && Context ? <Context tool={tool} /> : null}
      {withLog ? <MountLog /> : null}
    </>,
  );
}

export function renderComponent(Component: ComponentType<Record<string, unknown>>, props: Record<string, unknown>) {
  render(<Component {...props} />);
}
