import { createRoot } from "react-dom/client";
import * as Tabs from "@radix-ui/react-tabs";

function TimerWindow() {
  return (
    <div className="min-h-screen bg-slate-50 p-6" data-testid="timer-window">
      <h1 className="text-2xl font-semibold text-teal-950">TZOR Timer</h1>
      <Tabs.Root defaultValue="timer" className="mt-4">
        <Tabs.List className="flex gap-2" aria-label="Timer window">
          <Tabs.Trigger value="timer" className="rounded-lg px-3 py-1 data-[state=active]:bg-teal-700 data-[state=active]:text-white">
            Timer
          </Tabs.Trigger>
          <Tabs.Trigger value="participants" className="rounded-lg px-3 py-1 data-[state=active]:bg-teal-700 data-[state=active]:text-white">
            Participants
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="timer" className="mt-4 text-slate-600">The coordinator timer is not available in this build yet.</Tabs.Content>
        <Tabs.Content value="participants" className="mt-4 text-slate-600">The participants board is not available in this build yet.</Tabs.Content>
      </Tabs.Root>
    </div>
  );
}

const element = document.getElementById("root");
if (element) createRoot(element).render(<TimerWindow />);
