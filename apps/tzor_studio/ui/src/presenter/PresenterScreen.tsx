// Stand-in for the presenter view until it is built, so nobody takes it for the real screen.
export function PresenterScreen() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-slate-950 text-cyan-100" data-testid="presenter-screen">
      <div className="text-center">
        <h1 className="text-3xl font-semibold">TZOR Presenter</h1>
        <p className="mt-2 text-cyan-200/70">The presenter view is not available in this build yet.</p>
      </div>
    </div>
  );
}
