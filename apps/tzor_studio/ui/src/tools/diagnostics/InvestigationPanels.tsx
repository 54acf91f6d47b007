// The Logs and RPC inspector tabs of the Diagnostics tool.
import { useEffect, useState } from "react";
import { errorText, isDesktopShell } from "../../bridge";
import { StudioApi } from "../../api/studio-api";
import { useEngine } from "../../engine/hooks";
import { Button, Input, Textarea, usePageVisible } from "../../ui/controls";

export const LOG_TAIL_BYTES = 16_384;
export const LOG_POLL_MS = 2_000;

const tailText = (text: string) => (text.trim() === "" ? "<empty>" : text.trim());

// Mounted only while its tab is open, so the tails are asked only then.
export function LogsPanel() {
  const visible = usePageVisible();
  const [paused, setPaused] = useState(false);
  const [engineLog, setEngineLog] = useState("");
  const [serialLog, setSerialLog] = useState("");

  useEffect(() => {
    if (!visible || paused || !isDesktopShell()) return;
    let gone = false;
    const read = () => {
      StudioApi.engineReadLogTail(LOG_TAIL_BYTES).then(
        (t) => !gone && setEngineLog(tailText(t)),
        (e) => !gone && setEngineLog(`Engine log unavailable: ${errorText(e)}`),
      );
      StudioApi.serialMonitorReadLogTail(LOG_TAIL_BYTES).then(
        (t) => !gone && setSerialLog(tailText(t)),
        (e) => !gone && setSerialLog(`Serial log unavailable: ${errorText(e)}`),
      );
    };
    read();
    const timer = setInterval(read, LOG_POLL_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [visible, paused]);

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-3">
        <Button size="sm" variant="outline" onClick={() => setPaused(!paused)}>
          {paused ? "Resume log updates" : "Pause log updates"}
        </Button>
        <span className="text-xs text-muted-foreground">Updates every 2 seconds only while this panel is open.</span>
      </div>
      <div className="grid gap-3 lg:grid-cols-2">
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Engine log</span>
          <Textarea readOnly className="min-h-[260px] font-mono text-xs" value={engineLog} aria-label="Engine log" />
        </label>
        <label className="block space-y-1 text-sm">
          <span className="font-medium">Serial gateway log</span>
          <Textarea
            readOnly
            className="min-h-[260px] font-mono text-xs"
            value={serialLog}
            aria-label="Serial gateway log"
          />
        </label>
      </div>
    </div>
  );
}

export function RpcInspector() {
  const { rpcCall } = useEngine();
  const [method, setMethod] = useState("engine.health");
  const [params, setParams] = useState("{}");
  const [result, setResult] = useState("-");

  const run = async () => {
    try {
      const parsed: unknown = params.trim() === "" ? {} : JSON.parse(params);
      // The inspector sends what was typed, a list included.
      const answer = await rpcCall(method.trim(), parsed as Record<string, unknown>);
      setResult(JSON.stringify(answer, null, 2) ?? "null");
    } catch (error) {
      setResult(errorText(error));
    }
  };

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap gap-2">
        <Input
          className="max-w-xs font-mono"
          placeholder="RPC method"
          aria-label="RPC method"
          value={method}
          onChange={(e) => setMethod(e.target.value)}
        />
        <Button onClick={() => void run()}>Run RPC call</Button>
      </div>
      <Textarea
        className="font-mono text-xs"
        aria-label="RPC parameters"
        value={params}
        onChange={(e) => setParams(e.target.value)}
      />
      <Textarea readOnly className="min-h-[200px] font-mono text-xs" aria-label="RPC result" value={result} />
    </div>
  );
}
