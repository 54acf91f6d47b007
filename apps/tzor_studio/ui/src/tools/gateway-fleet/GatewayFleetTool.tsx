// The module the tool registry loads for the Gateway Fleet tab.
import { FirmwareSuite } from "./frame/FirmwareSuite";

export default FirmwareSuite;
