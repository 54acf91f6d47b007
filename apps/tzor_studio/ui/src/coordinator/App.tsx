// The coordinator page: hash routes inside the frame, toasts at the top right.
import { HashRouter, Navigate, Route, Routes } from "react-router-dom";
import { Toaster } from "sonner";
import { Board } from "./Board";
import { CoordinatorProvider } from "./context";
import { Frame } from "./Frame";
import { NewParticipant } from "./NewParticipant";
import { QuestionnaireRoute } from "./QuestionnaireRunner";
import { TimerView } from "./TimerView";

export function CoordinatorApp() {
  return (
    <HashRouter>
      <CoordinatorProvider>
        <Frame>
          <Routes>
            <Route path="/" element={<Navigate to="/participants" replace />} />
            <Route path="/participants" element={<Board />} />
            <Route path="/new" element={<NewParticipant />} />
            <Route path="/questionnaire/:deviceId/:slot" element={<QuestionnaireRoute />} />
            <Route path="/timer" element={<TimerView />} />
            <Route path="*" element={<Navigate to="/participants" replace />} />
          </Routes>
        </Frame>
        <Toaster position="top-right" duration={6000} />
      </CoordinatorProvider>
    </HashRouter>
  );
}
