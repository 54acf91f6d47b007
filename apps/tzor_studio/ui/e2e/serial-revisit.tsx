// The Serial Monitor as the main window's tabs show it: mounted only while its tab is active,
// with the shared log below. Page tests switch away and back to see what a return mirrors.
import { useState } from "react";
import { toolInfoOf, toolOf } from "../src/shell/registry";
import { useStudio } from "../src/store/studio-store";
import SerialMonitorTool from "../src/tools/serial-monitor/SerialMonitorTool";

export function SerialRevisit() {
  const [active, setActive] = useState<"serial" | "other">("serial");
  const logs = useStudio((s) => s.logs);
  return (
    <div>
      <div role="tablist" aria-label="Tabs">
        <button type="button" role="tab" aria-selected={active === "serial"} onClick={() => setActive("serial")}>
          Serial Monitor
        </button>
        <button type="button" role="tab" aria-selected={active === "other"} onClick={() => setActive("other")}>
          Other tool
        </button>
      </div>
      {active === "serial" ? <SerialMonitorTool tool={toolInfoOf(toolOf("serial"))} /> : <p>Another tool</p>}
      <ol data-testid="mount-log">
        {logs.map((l, i) => (
          <li key={i}>{`${l.level} ${l.message}`}</li>
        ))}
      </ol>
    </div>
  );
}
