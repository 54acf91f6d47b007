// The API documentation page: the operations of an OpenAPI document, a form per operation that
// sends its request to the studio address the reader types, and a live view of /v1/stream. It
// stands alone: plain HTTP and WebSocket, none of the main window's shell, stores or commands.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import {
  bodySchemaOf,
  DEFAULT_BASE,
  defaultBody,
  fillPath,
  groupOperations,
  hasBodySection,
  hasIdempotencyField,
  isNumberParameter,
  isObjectSchema,
  loadDocument,
  methodClass,
  parameterPlaceholder,
  pathParameters,
  propertyHints,
  requestHeaders,
  sendsBody,
  storageKey,
  streamUrl,
  type ListedOperation,
  type OpenApiDocument,
} from "./openapi";
import { badgeOf, sendRequest, type RequestResult } from "./request";
import { createStreamPanel, type StreamSocket } from "./stream";

// Local storage may be unavailable or full; bodies are then not remembered.
function readSaved(id: string): string | null {
  try {
    return localStorage.getItem(storageKey(id));
  } catch {
    return null;
  }
}
function save(id: string, text: string | null) {
  try {
    if (text === null) localStorage.removeItem(storageKey(id));
    else localStorage.setItem(storageKey(id), text);
  } catch {
    // Not remembered.
  }
}

function MethodChip({ method }: { method: string }) {
  return <span className={`method ${methodClass(method)}`}>{method}</span>;
}

function OperationForm({ doc, entry, base }: { doc: OpenApiDocument; entry: ListedOperation; base: string }) {
  const { op, method, path, id } = entry;
  const schema = useMemo(() => bodySchemaOf(doc, op), [doc, op]);
  const params = pathParameters(op);
  const [values, setValues] = useState<Record<string, string>>({});
  const [body, setBody] = useState(() => readSaved(id) ?? defaultBody(schema));
  const [idempotency, setIdempotency] = useState("");
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<RequestResult | null>(null);
  const [sent, setSent] = useState(false);

  const send = async () => {
    setSending(true);
    setSent(true);
    const withBody = sendsBody(method, body);
    if (withBody) save(id, body);
    const url = `${base.replace(/\/+$/, "")}${fillPath(path, values)}`;
    setResult(
      await sendRequest({ url, method, headers: requestHeaders(withBody, idempotency), body: withBody ? body : null }),
    );
    setSending(false);
  };

  const badge = result ? badgeOf(result) : null;
  return (
    <div className="operation" data-testid="operation-form">
      <h2>
        <MethodChip method={method} /> {op.summary ?? path}
      </h2>
      <p className="path">{path}</p>
      {op.description && <p className="description">{op.description}</p>}
      {params.length > 0 && (
        <section>
          <h3>Path parameters</h3>
          {params.map((p) => (
            <label key={p.name} className="field">
              <span>
                {p.name}
                {p.required ? " *" : ""}
              </span>
              <input
                type={isNumberParameter(p) ? "number" : "text"}
                min={typeof p.schema?.minimum === "number" ? p.schema.minimum : undefined}
                max={typeof p.schema?.maximum === "number" ? p.schema.maximum : undefined}
                placeholder={parameterPlaceholder(p)}
                aria-label={p.name}
                value={values[p.name] ?? ""}
                onChange={(e) => setValues({ ...values, [p.name]: e.target.value })}
              />
              {p.description && <small>{p.description}</small>}
            </label>
          ))}
        </section>
      )}
      {hasBodySection(method, schema) && (
        <section>
          <h3>Request body{op.requestBody?.required ? <span className="required"> required</span> : null}</h3>
          {schema && isObjectSchema(schema) && (
            <ul className="hints">
              {propertyHints(schema).map((h) => (
                <li key={h.name}>
                  <code>{h.name}</code>
                  {h.text}
                </li>
              ))}
            </ul>
          )}
          <textarea
            aria-label="Request body"
            rows={10}
            value={body}
            placeholder={schema === undefined ? "{ … }" : undefined}
            onChange={(e) => {
              setBody(e.target.value);
              save(id, e.target.value);
            }}
          />
        </section>
      )}
      {hasIdempotencyField(method) && (
        <section>
          <h3>Optional headers</h3>
          <label className="field">
            <span>Idempotency-Key</span>
            <input
              aria-label="Idempotency-Key"
              placeholder="optional UUID for request deduplication"
              value={idempotency}
              onChange={(e) => setIdempotency(e.target.value)}
            />
          </label>
        </section>
      )}
      <div className="actions">
        <button type="button" className="primary" disabled={sending} onClick={() => void send()}>
          {sending ? "Sending…" : "Send"}
        </button>
        <button
          type="button"
          onClick={() => {
            save(id, null);
            setBody(defaultBody(schema));
          }}
        >
          Reset to default
        </button>
      </div>
      {sent && (
        <section className="response" data-testid="response">
          {sending || !result ? (
            <p>Sending request…</p>
          ) : (
            <>
              <p>
                <span className={`badge ${badge!.tone}`} data-testid="response-badge">
                  {badge!.text}
                </span>{" "}
                <strong>{result.method}</strong> <span className="url">{result.url}</span>{" "}
                <span className="duration">{result.durationMs} ms</span>
              </p>
              <pre className="headers" data-testid="response-headers">
                {result.responseHeaders.map(([k, v]) => `${k}: ${v}`).join("\n")}
              </pre>
              <pre className="body" data-testid="response-body">
                {result.body}
              </pre>
            </>
          )}
        </section>
      )}
    </div>
  );
}

function StreamPanelView({ base }: { base: string }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const panel = useMemo(
    () => createStreamPanel({ open: (url) => new WebSocket(url) as unknown as StreamSocket, onChange: redraw }),
    [],
  );
  useEffect(() => () => panel.disconnect(), [panel]);
  const log = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (log.current) log.current.scrollTop = log.current.scrollHeight;
  });
  return (
    <aside className="stream" aria-label="Live /v1/stream">
      <h2>Live /v1/stream</h2>
      <div className="actions">
        <button
          type="button"
          className="primary"
          onClick={() => (panel.state.wanted ? panel.disconnect() : panel.connect(streamUrl(base)))}
        >
          {panel.state.wanted ? "Disconnect" : "Connect"}
        </button>
        <button type="button" onClick={() => panel.clear()}>
          Clear
        </button>
        <span className="status" data-testid="stream-status">
          {panel.state.status}
        </span>
      </div>
      <div className="log" ref={log} data-testid="stream-log">
        {panel.state.lines.map((l) => (
          <pre key={l.id} className={`line ${l.kind}`}>
            {l.text}
          </pre>
        ))}
      </div>
    </aside>
  );
}

export function DocsPage() {
  const [doc, setDoc] = useState<OpenApiDocument | null>(null);
  const [base, setBase] = useState(DEFAULT_BASE);
  const [active, setActive] = useState<string | null>(null);

  const load = useCallback(async () => {
    setDoc(null);
    const d = await loadDocument((path) => fetch(path));
    setDoc(d);
    setActive(groupOperations(d)[0]?.operations[0]?.key ?? null);
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const groups = useMemo(() => (doc ? groupOperations(doc) : []), [doc]);
  const entry = groups.flatMap((g) => g.operations).find((o) => o.key === active) ?? null;

  return (
    <div className="docs">
      <header className="top">
        <div>
          <h1>TZO Studio External App API</h1>
          <p className="version" data-testid="spec-version">
            {doc ? `v${doc.info?.version ?? ""} · OpenAPI ${doc.openapi}` : ""}
          </p>
        </div>
        <label className="field base">
          <span>Studio base URL</span>
          <input
            aria-label="Studio base URL"
            placeholder={DEFAULT_BASE}
            value={base}
            onChange={(e) => setBase(e.target.value)}
          />
        </label>
        <div className="actions">
          <button type="button" onClick={() => void load()}>
            Reload spec
          </button>
          <a href="/openapi.json" target="_blank" rel="noreferrer">
            View raw spec
          </a>
        </div>
      </header>
      <div className="columns">
        <nav className="endpoints" aria-label="Endpoints">
          {groups.map((g) => (
            <section key={g.tag}>
              <h2>{g.tag}</h2>
              <ul>
                {g.operations.map((o) => (
                  <li key={o.key}>
                    <button
                      type="button"
                      className={o.key === active ? "entry active" : "entry"}
                      aria-current={o.key === active}
                      onClick={() => setActive(o.key)}
                    >
                      <MethodChip method={o.method} />
                      <span className="path">{o.path}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </nav>
        <main className="details">
          {doc && entry ? (
            <OperationForm key={entry.key} doc={doc} entry={entry} base={base} />
          ) : (
            <p className="loading" data-testid="loading">
              <span className="spinner" aria-hidden="true" />
              Loading spec…
            </p>
          )}
        </main>
        <StreamPanelView base={base} />
      </div>
    </div>
  );
}
