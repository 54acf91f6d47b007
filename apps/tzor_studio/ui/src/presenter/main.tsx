import { createRoot } from "react-dom/client";
import { PresenterScreen } from "./PresenterScreen";

const element = document.getElementById("root");
if (element) createRoot(element).render(<PresenterScreen />);
