// Stand-in until this tool is built; its context panel shows the processing defaults beside it.
import type { ToolProps } from "../../shell/tool-contract";
import { ToolStandIn } from "../../shared/tool-stand-in/ToolStandIn";
export { HybridDefaults as contextPanel } from "./HybridDefaults";

export default function ZeroduVizavudozTool(props: ToolProps) {
  return <ToolStandIn {...props} />;
}
