// Card and badge of the tool's screens: the shared controls.
export { Badge, Card, type BadgeVariant } from "../../../ui/controls";
