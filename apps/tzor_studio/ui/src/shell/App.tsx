import { useEffect } from "react";
import { createHashRouter, NavLink, Navigate, Outlet, RouterProvider, useParams } from "react-router-dom";
import { Activity } from "lucide-react";
import { Toaster } from "sonner";
import { create } from "zustand";
import { isDesktopShell } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { cn } from "../lib/cn";
import { TOOLS, toolById } from "./tools";

interface ShellState {
  mountedAt: string | null;
  setMounted: (at: string) => void;
}

export const useShellState = create<ShellState>((set) => ({
  mountedAt: null,
  setMounted: (at) => set({ mountedAt: at }),
}));

function ToolPlaceholder() {
  const { toolId } = useParams();
  const tool = toolById(toolId);
  return (
    <section className="p-8" data-testid={`tool-${tool.id}`}>
      <h2 className="text-2xl font-semibold text-teal-950">{tool.title}</h2>
      <p className="mt-2 text-slate-600">This tool is not available in this build yet.</p>
    </section>
  );
}

function Layout() {
  const setMounted = useShellState((s) => s.setMounted);
  useEffect(() => {
    setMounted(new Date().toISOString());
    if (!isDesktopShell()) return;
    StudioApi.studioShellMounted().catch((e) => console.warn("studio_shell_mounted failed:", e));
    StudioApi.studioBootstrapComplete("ready").catch((e) => console.warn("studio_bootstrap_complete failed:", e));
  }, [setMounted]);
  return (
    <div className="flex min-h-screen flex-col" data-testid="studio-shell">
      <header className="flex items-center gap-3 border-b border-teal-900/10 bg-white/70 px-6 py-3">
        <img src="./in_app_logo.png" alt="TZO Studio icon" className="h-8 w-8" />
        <span className="text-lg font-semibold text-teal-950">TZOR Studio</span>
        <Activity className="ml-auto h-5 w-5 text-teal-700" aria-hidden="true" />
      </header>
      <div className="flex flex-1">
        <nav className="w-56 border-r border-teal-900/10 bg-white/50 p-3" aria-label="Tools">
          {TOOLS.map((tool) => (
            <NavLink
              key={tool.id}
              to={`/tools/${tool.id}`}
              className={({ isActive }) =>
                cn("block rounded-lg px-3 py-2 text-sm", isActive ? "bg-teal-700 text-white" : "text-teal-950 hover:bg-teal-50")
              }
            >
              {tool.title}
            </NavLink>
          ))}
        </nav>
        <main className="flex-1">
          <Outlet />
        </main>
      </div>
      <Toaster position="bottom-right" />
    </div>
  );
}

const router = createHashRouter([
  {
    path: "/",
    element: <Layout />,
    children: [
      { index: true, element: <Navigate to={`/tools/${TOOLS[0].id}`} replace /> },
      { path: "tools/:toolId", element: <ToolPlaceholder /> },
      { path: "*", element: <Navigate to={`/tools/${TOOLS[0].id}`} replace /> },
    ],
  },
]);

export function App() {
  return <RouterProvider router={router} />;
}
