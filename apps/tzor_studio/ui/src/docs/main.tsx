import { createRoot } from "react-dom/client";
import { DocsPage } from "./DocsPage";
import "./docs.css";

document.title = "TZO Studio — API Docs";
const element = document.getElementById("root");
if (element) createRoot(element).render(<DocsPage />);
