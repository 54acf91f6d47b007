import { createRoot } from "react-dom/client";
import "./coordinator.css";
import { CoordinatorApp } from "./App";

const element = document.getElementById("coordinator-root");
if (!element) throw new Error("coordinator-root mount element not found in coordinator.html");
document.body.classList.add("coord-body");
createRoot(element).render(<CoordinatorApp />);
