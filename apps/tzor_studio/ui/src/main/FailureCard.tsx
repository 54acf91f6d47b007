export function FailureCard({ title, line, detail }: { title: string; line: string; detail: string }) {
  return (
    <div className="boot-fallback">
      <div className="boot-card">
        <img className="boot-emblem" src="/in_app_logo.png" alt="TZO Studio icon" />
        <h1>{title}</h1>
        <p>{line}</p>
        <pre className="boot-detail">{detail}</pre>
      </div>
    </div>
  );
}
