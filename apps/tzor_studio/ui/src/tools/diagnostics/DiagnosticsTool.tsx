// Stand-in until this tool is built; its context panel keeps runtime visibility beside it.
import type { ToolProps } from "../../shell/tool-contract";
import { ToolStandIn } from "../../shared/tool-stand-in/ToolStandIn";
export { DiagnosticsContext as contextPanel } from "./DiagnosticsContext";

export default function DiagnosticsTool(props: ToolProps) {
  return <ToolStandIn {...props} />;
}
