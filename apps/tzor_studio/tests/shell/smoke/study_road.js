// The stations of the rehearsal study road, as an operator walks them in the main window. The
// real-window driver loads this into the page through the shell's script seam and calls one
// station at a time; each answers a plain object, with `error` when the page did not let the
// operator do what the station does (the text then says what was on screen).
window.__road = window.__road || (() => {
  // Every request the page makes to the control API, with its answer, for the stations' reports.
  const requests = [];
  const fetched = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    const answer = await fetched(input, init);
    if (/\/v1\/control\/(?!status)/.test(url) && (init?.method ?? 'GET') !== 'GET') {
      let body = '';
      try { body = await answer.clone().text(); } catch { body = ''; }
      requests.push(`${url.replace(/^https?:\/\/[^/]+/, '')} ${init?.body ?? ''} -> ${answer.status} ${answer.status >= 400 ? body.slice(0, 300) : ''}`);
    }
    return answer;
  };
  const since = (n) => requests.slice(n).join(' || ');
  const until = async (f, ms = 20000) => {
    const deadline = Date.now() + ms;
    let v;
    while (!(v = await f()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    return v;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
  const all = (root, sel) => [...(root ?? document).querySelectorAll(sel)];
  const byText = (root, sel, wanted) =>
    all(root, sel).find((e) => (wanted instanceof RegExp ? wanted.test(text(e)) : text(e) === wanted) ||
      (wanted instanceof RegExp ? wanted.test(e.getAttribute('aria-label') ?? '') : e.getAttribute('aria-label') === wanted));
  const enabled = (b) => b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';
  const setValue = (el, v) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
      : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, v);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  };
  const fleet = () => document.querySelector('[data-testid=tool-firmware]');
  const showTab = async (name) => {
    const t = await until(() => byText(fleet(), '[role=tab]', name));
    if (!t) return false;
    t.click();
    await sleep(200);
    return true;
  };
  const engine = () => window.__roadEngine;
  const api = async (path, init) => {
    const r = await fetch(`http://${engine()}${path}`, { cache: 'no-store', ...init });
    return r.json();
  };
  // The API's participant entry of a device, wherever the status lists its participants.
  const entryOf = (v, device) => {
    if (Array.isArray(v)) { for (const x of v) { const e = entryOf(x, device); if (e) return e; } return null; }
    if (v && typeof v === 'object') {
      if (v.device_id === device && typeof v.stage === 'string') return v;
      for (const x of Object.values(v)) { const e = entryOf(x, device); if (e) return e; }
    }
    return null;
  };
  const participant = async (device) => entryOf(await api('/v1/control/status'), device);
  // A stage card of the Control board.
  const card = (device) => all(fleet(), '[aria-label]').find((e) => (e.getAttribute('aria-label') ?? '').endsWith(`· Device ${device}`));
  const alerts = () => all(document, '[role=alert]').map(text).filter(Boolean).join(' | ');
  const openTool = async (key) => {
    const add = byText(document, 'button', /^Add tool$/);
    add?.click();
    const entry = await until(() => document.querySelector(`[data-testid=selector-${key}]`));
    if (!entry) return null;
    byText(entry, 'button', /^(Open Tool|Activate Tool)$/)?.click();
    return until(() => document.querySelector(`[data-testid=tool-${key}]`));
  };

  return {
    async open_fleet({ devices }) {
      const tool = await until(() => fleet());
      if (!tool) return { error: 'the Gateway Fleet tool did not mount' };
      window.__roadEngine = (await window.__tzorBridge.invoke('engine_get_connection_info', {})).addr;
      const listed = async () => {
        const j = await api('/v1/devices');
        return (Array.isArray(j) ? j : (j.devices ?? [])).length;
      };
      if (!await until(async () => (await listed()) >= devices, 30000)) return { error: `the back end lists ${await listed()} devices` };
      if (!await showTab('Control')) return { error: 'no Control tab' };
      const names = await until(() => all(tool, 'input[aria-label^="Participant name for device"]').length >= devices && true);
      return names ? {} : { error: 'the Control board shows no card per device: ' + text(tool).slice(0, 300) };
    },

    async save_defaults({ study, session }) {
      if (!await showTab('Study Info')) return { error: 'no Study Info tab' };
      const panel = await until(() => fleet().querySelector('[data-testid=study-info-panel]'));
      if (!panel) return { error: 'no Study Info panel' };
      const field = (label) => all(panel, 'label').find((l) => text(l).startsWith(label))?.querySelector('input');
      if (!field('Default Study') || !field('Default Session')) return { error: 'no default fields: ' + text(panel).slice(0, 300) };
      setValue(field('Default Study'), study);
      setValue(field('Default Session'), session);
      await sleep(100);
      byText(panel, 'button', 'Save defaults')?.click();
      const saved = await until(() => text(panel).includes('Saved Study Info defaults.'));
      return saved ? {} : { error: 'defaults not saved: ' + text(panel).slice(0, 400) };
    },

    async register({ ppid, name, distance }) {
      if (!await showTab('Participants')) return { error: 'no Participants tab' };
      const board = await until(() => fleet().querySelector('[data-testid=participant-board]'));
      if (!board) return { error: 'no Participant Board' };
      const open = byText(board, 'button', 'Deelnemer toevoegen') ?? byText(board, 'button', 'Participant toevoegen');
      if (!open) return { error: 'no button to add a participant' };
      open.click();
      const dialog = await until(() => all(document, '[role=dialog]').find((d) => text(d).includes('Participant toevoegen')));
      if (!dialog) return { error: 'the add dialog did not open' };
      setValue(dialog.querySelector('input[aria-label=PPID]'), ppid);
      setValue(dialog.querySelector('input[aria-label=Weergavenaam]'), name);
      const dist = all(dialog, 'input').find((i) => /electrode distance/i.test(i.getAttribute('aria-label') ?? '') ||
        /electrode distance/i.test(text(i.closest('label'))));
      if (dist) setValue(dist, distance);
      await sleep(100);
      const add = byText(dialog, 'button', 'Toevoegen');
      if (!enabled(add)) return { error: 'Toevoegen is not enabled' };
      add.click();
      const shown = await until(() => board.querySelector(`article[aria-label="Participant ${ppid}"]`));
      if (!shown) return { error: `no card for ${ppid}: ` + text(board).slice(0, 300) };
      return dist ? {} : { error: 'the add dialog offers no electrode distance field' };
    },

    async assign({ device, name }) {
      if (!await showTab('Control')) return { error: 'no Control tab' };
      const input = await until(() => fleet().querySelector(`input[aria-label="Participant name for device ${device}"]`));
      if (!input) return { error: `device ${device} has no card to name: ` + text(fleet()).slice(0, 300) };
      input.focus();
      setValue(input, name);
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      input.blur();
      const p = await until(async () => { const e = await participant(device); return e?.wearer?.wearer_name === name && e; });
      if (!p) return { error: `the API has no wearer ${name} on device ${device}` };
      return { wearer_id: p.wearer.wearer_id ?? null };
    },

    async start_first_in_queue({ device }) {
      if (!await showTab('Control')) return { error: 'no Control tab' };
      const column = all(fleet(), 'section, [data-stage]').find((s) => /^Preparation/.test(text(s.querySelector('h2,h3,h4'))));
      const first = column ? all(column, '[aria-label*="· Device "]')[0] : null;
      const top = first ? Number((first.getAttribute('aria-label').match(/Device (\d+)$/) ?? [])[1]) : null;
      const c = card(device);
      const go = c && all(c, 'button').find((b) => /^Start /.test(text(b)));
      if (!enabled(go)) return { error: `no Start button on device ${device}'s card`, top };
      const n = requests.length;
      go.click();
      const moved = await until(async () => (await participant(device))?.stage === 'anticipation');
      return moved ? { top, requests: since(n) } : { error: `device ${device} did not reach anticipation: ${alerts()} requests: ${since(n)}`, top };
    },

    async record({ device, start }) {
      if (!await showTab('Control')) return { error: 'no Control tab' };
      const c = card(device);
      const label = start ? 'Start recording on this device' : 'Stop recording on this device';
      const b = c && await until(() => { const x = c.querySelector(`button[aria-label="${label}"]`); return enabled(x) && x; });
      if (!b) return { error: `no enabled "${label}" on device ${device}: ${alerts()}` };
      // The board's note of the run shares its line with the next notice (an automatic marker
      // sent as the recording starts), so it is watched for as it is written, not polled for.
      const result = start ? /Recording with verified/ : /durably Closed/;
      let noted = false;
      const watch = new MutationObserver((records) => {
        for (const r of records) {
          if (r.type === 'characterData' ? result.test(r.target.data ?? '') : [...r.addedNodes].some((n) => result.test(n.textContent ?? ''))) noted = true;
        }
      });
      watch.observe(fleet(), { subtree: true, childList: true, characterData: true });
      b.click();
      const wanted = start ? 'recording' : 'idle';
      const seen = await until(async () => {
        const devices = await api('/v1/devices');
        const d = (Array.isArray(devices) ? devices : devices.devices ?? []).find((x) => x.device_id === device);
        return d && (start ? d.acquiring === true : d.acquiring === false && !(d.status ?? '').includes('finalizing')) && d;
      }, start ? 20000 : 60000);
      if (!seen) { watch.disconnect(); return { error: `device ${device} is not ${wanted}: ${alerts()}` }; }
      // The board's own recording state, once the run it started has ended.
      const note = await until(() => (noted || result.test(text(fleet()))) && true, 60000);
      watch.disconnect();
      // Unconfirmed, the report says what the board's notices and the command lines showed.
      const shown = note ? '' : ' | on screen: ' + all(fleet(), '[role=status],[role=alert],[aria-live]').map(text).filter(Boolean).join(' / ').slice(0, 900);
      return { board: note ? 'confirmed' : 'unconfirmed', alerts: alerts() + shown };
    },

    async advance({ device, button, stage, confirmed }) {
      if (!await showTab('Control')) return { error: 'no Control tab' };
      const c = card(device);
      const b = c && await until(() => { const x = all(c, 'button').find((e) => new RegExp(button).test(text(e))); return enabled(x) && x; }, 10000);
      if (!b) return { error: `no enabled /${button}/ on device ${device}: ${text(c).slice(0, 200)} ${alerts()}` };
      const n = requests.length;
      b.click();
      const p = await until(async () => {
        const e = await participant(device);
        return e && e.stage === stage && (!confirmed || e.main_confirmed_ms != null) && e;
      });
      return p ? { requests: since(n) } : { error: `device ${device} is not in ${stage}${confirmed ? ' (confirmed)' : ''}: ${JSON.stringify(await participant(device))?.slice(0, 300)} ${alerts()} requests: ${since(n)}` };
    },

    async stop_session() {
      if (!await showTab('Control')) return { error: 'no Control tab' };
      byText(fleet(), 'button', 'Advanced settings')?.click();
      // The Session block's own Stop, not a device's.
      const block = await until(() => all(fleet(), 'div, section').reverse().find((d) => text(d).startsWith('Session') &&
        text(d).includes('Start, stop, export, and refresh the current run.') && byText(d, 'button', 'Stop')));
      const stop = block && await until(() => { const x = byText(block, 'button', 'Stop'); return enabled(x) && x; });
      if (!stop) return { error: 'no session Stop button' };
      stop.click();
      const stopped = await until(async () => {
        const s = await api('/v1/session/current');
        return (s.status ?? s.session?.status) === 'stopped' && s;
      });
      return stopped ? {} : { error: 'the session did not stop: ' + JSON.stringify(await api('/v1/session/current')) };
    },

    async report({ name }) {
      const tool = await openTool('reports');
      if (!tool) return { error: 'the Reports tool did not open' };
      const row = await until(() => byText(tool, '[aria-label]', `Participant ${name}`), 30000);
      if (!row) return { error: `no past participant ${name}: ` + text(tool).slice(0, 300) };
      row.click();
      const chart = await until(() => /Recorded stage-end snapshots/.test(text(tool)) && true);
      const shown = text(tool);
      const download = await until(() => { const x = byText(tool, 'button', 'Download participant summary'); return enabled(x) && x; });
      if (!download) return { error: 'no summary download: ' + shown.slice(0, 300) };
      download.click();
      await until(() => !/Preparing summary/.test(text(tool)), 30000);
      return { chart: !!chart, text: shown.slice(0, 2000), alerts: alerts() };
    },

    // A station the operator only watches: the driver then waits on the store.
    async idle() {
      return {};
    },

    // The API's address, for a browser on another machine to open the coordinator at.
    async coordinator() {
      return { engine: engine() };
    },

    async offline() {
      const tool = await openTool('hybrid');
      if (!tool) return { error: 'the workbench did not open' };
      const tile = (label) => tool.querySelector(`[role=group][aria-label="${label}"]`);
      const value = (label) => tile(label)?.querySelectorAll('p')[1]?.textContent ?? '<none>';
      await until(() => value('kvd detected') === '1', 15000);
      byText(tool, 'button', 'Open Intake Lab')?.click();
      await until(() => tool.querySelector('[role=group][aria-label="Drive CARD"]'));
      byText(tool, 'button', 'Process Selected')?.click();
      const row = await until(() => tool.querySelector('table[aria-label="Batch results"] tbody tr'), 90000);
      if (!row) return { error: 'no batch row: ' + text(tool).slice(0, 400) + ' ' + alerts() };
      const cells = all(row, 'td');
      return { state: text(cells[1]), error_cell: text(row).slice(0, 300) };
    },
  };
})();
