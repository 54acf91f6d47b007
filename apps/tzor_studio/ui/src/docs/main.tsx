import { createRoot } from "react-dom/client";

function ApiDocs() {
  return (
    <div className="mx-auto max-w-3xl p-8" data-testid="api-docs">
      <h1 className="text-2xl font-semibold text-teal-950">TZOR Studio API</h1>
      <p className="mt-2 text-slate-600">The API reference is not available in this build yet.</p>
    </div>
  );
}

const element = document.getElementById("root");
if (element) createRoot(element).render(<ApiDocs />);
