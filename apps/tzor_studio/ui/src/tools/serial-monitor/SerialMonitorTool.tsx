// Stand-in until this tool is built.
import type { ToolProps } from "../../shell/tool-contract";
import { ToolStandIn } from "../../shared/tool-stand-in/ToolStandIn";

export default function SerialMonitorTool(props: ToolProps) {
  return <ToolStandIn {...props} />;
}
