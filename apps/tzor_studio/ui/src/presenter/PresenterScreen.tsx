export function PresenterScreen() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-slate-950 text-cyan-100" data-testid="presenter-screen">
      <div className="text-center">
        <h1 className="text-3xl font-semibold">TZOR Presenter</h1>
        <p className="mt-2 text-cyan-200/70">Waiting for the live presenter view.</p>
      </div>
    </div>
  );
}
