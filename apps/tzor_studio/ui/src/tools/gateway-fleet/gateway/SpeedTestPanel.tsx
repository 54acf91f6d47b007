// The gateway speed test of the Gateway section: the setup sweep's live progress while it runs,
// then the result with the table of its trials.
import { useState } from "react";
import type { SpeedTestProgress } from "../../../api/schemas/devices";
import { SpeedTestProgressEvent } from "../../../api/schemas/events";
import { StudioApi } from "../../../api/studio-api";
import { listen } from "../../../bridge";
import { useFleetRuntime } from "../frame/context";
import {
  finishedProgress,
  progressPercent,
  resultRows,
  speedTestNote,
  STARTING_PROGRESS,
  trialLine,
  type SpeedTestResult,
} from "./speed-test";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface SpeedTestState {
  running: boolean;
  progress: SpeedTestProgress | null;
  result: SpeedTestResult | null;
  run(): Promise<void>;
}

export function useSpeedTest(): SpeedTestState {
  const runtime = useFleetRuntime();
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<SpeedTestProgress | null>(null);
  const [result, setResult] = useState<SpeedTestResult | null>(null);
  const run = async () => {
    runtime.setError(null);
    setResult(null);
    setProgress(STARTING_PROGRESS);
    setRunning(true);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen("gateway/speed-test-progress", SpeedTestProgressEvent, setProgress).catch(() => null);
      const r = await StudioApi.speedTestGatewayDirectLink();
      setResult(r);
      setProgress(finishedProgress(r));
      runtime.setInfo(speedTestNote(r));
    } catch (error) {
      setResult(null);
      setProgress(null);
      runtime.setError(`Gateway speed test failed: ${errorText(error)}`);
    } finally {
      unlisten?.();
      setRunning(false);
    }
  };
  return { running, progress, result, run };
}

export function SpeedTestPanel({ test }: { test: SpeedTestState }) {
  const { progress, result, running } = test;
  return (
    <div className="space-y-2 text-sm">
      {running && progress && (
        <div className="space-y-1 rounded-xl border border-border p-3" role="group" aria-label="Speed test progress">
          <div className="flex flex-wrap gap-2 text-xs">
            <span>{progress.stage}</span>
            <span>{progress.setup_label}</span>
            <span>{`${progress.current_index}/${progress.total}`}</span>
          </div>
          <p>{progress.summary}</p>
          <div
            className="h-2 rounded-full bg-muted"
            role="progressbar"
            aria-label="Speed test sweep"
            aria-valuenow={progress.current_index}
            aria-valuemax={progress.total}
          >
            <div className="h-2 rounded-full bg-primary" style={{ width: `${progressPercent(progress)}%` }} />
          </div>
          {progress.trial && (
            <div className="flex flex-wrap gap-2 text-xs">
              {trialLine(progress.trial).map((t) => (
                <span key={t}>{t}</span>
              ))}
            </div>
          )}
        </div>
      )}
      {result && (
        <div className="space-y-2 rounded-xl border border-border p-3" role="group" aria-label="Speed test result">
          <dl className="grid gap-1 md:grid-cols-2">
            {resultRows(result).map(([label, value]) => (
              <div key={label}>
                <dt className="text-xs text-muted-foreground">{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          {result.trials.length > 0 && (
            <table className="w-full text-xs">
              <caption className="text-left font-semibold">Setup sweep</caption>
              <thead>
                <tr>
                  <th className="text-left">Setup</th>
                  <th className="text-left">Mbps</th>
                  <th className="text-left">Packets</th>
                  <th className="text-left">Loss</th>
                  <th className="text-left">Stable</th>
                </tr>
              </thead>
              <tbody>
                {result.trials.map((t) => (
                  <tr key={t.setup_label}>
                    <td>{t.setup_label}</td>
                    <td>{t.download_mbps.toFixed(2)}</td>
                    <td>{`${t.received_packets}/${t.sent_packets}`}</td>
                    <td>{`${t.loss_percent.toFixed(1)}%`}</td>
                    <td>{t.stable ? "yes" : "no"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      )}
    </div>
  );
}
