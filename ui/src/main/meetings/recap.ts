// The recap body's logic: the Markdown of the two server-written sections
// turned into sanitised markup, and the machine that makes sure the meeting
// is uploaded and then polls the hosted tables until both sections settle.
import DOMPurify from 'dompurify';
import type { HostedPage } from '../../ui';

// --- section Markdown ---

const SEPARATOR_ROW = /^\|[-:| \t]*\|$\n?/gm;
const TABLE_ROW = /^\|(.*)\|$/gm;

/**
 * The markup of a section's Markdown before sanitising: escaped text with
 * headings, strong and emphasised runs, list items and table rows. Every
 * element carries a class (meetings.css); nothing else of the text becomes
 * markup, so links and raw HTML in it stay text.
 */
export function sectionMarkup(text: string): string {
  let h = text.replace(/\r\n?/g, '\n').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  h = h.replace(/^#{1,3}[ \t](.*)$/gm, '<h3 class="qbk-md-h">$1</h3>');
  h = h.replace(/\*\*(.+?)\*\*/g, '<strong class="qbk-md-strong">$1</strong>');
  h = h.replace(/\*(.+?)\*/g, '<em class="qbk-md-em">$1</em>');
  h = h.replace(/^- (?:\[[ xX]\] )?(.*)$/gm, '<li class="qbk-md-li">$1</li>');
  h = h.replace(SEPARATOR_ROW, '');
  h = h.replace(TABLE_ROW, (_, inner: string) => {
    const cells = inner
      .split('|')
      .map((c) => c.trim())
      .filter((c) => c !== '');
    return `<tr class="qbk-md-tr">${cells.map((c) => `<td class="qbk-md-td">${c}</td>`).join('')}</tr>`;
  });
  h = h.replace(/\n\n/g, '<br><br>').replace(/\n/g, '<br>');
  h = h.replace(/(?:<tr class="qbk-md-tr">.*?<\/tr>(?:<br>)?)+/g, (run) => `<table class="qbk-md-table"><tbody>${run.replace(/<br>/g, '')}</tbody></table>`);
  h = h.replace(/(?:<li class="qbk-md-li">.*?<\/li>(?:<br>)?)+/g, (run) => `<ul class="qbk-md-ul">${run.replace(/<\/li><br>/g, '</li>')}</ul>`);
  h = h.replace(/<\/h3>(?:<br>)+/g, '</h3>').replace(/(?:<br>)+<h3 /g, '<h3 ');
  return h;
}

/** A section's Markdown as markup that is safe to insert. */
export function renderSectionMarkdown(text: string): string {
  return DOMPurify.sanitize(sectionMarkup(text));
}

// --- sections and polling ---

export type SectionKey = 'notes' | 'coaching';
export type SectionStatus = 'pending' | 'uploading' | 'processing' | 'ready' | 'empty' | 'error';
export interface SectionState {
  status: SectionStatus;
  content: string | null;
  errorMsg?: string;
}
export type Sections = Record<SectionKey, SectionState>;

export const RECAP_SECTIONS: { key: SectionKey; title: string; mode: string }[] = [
  { key: 'notes', title: 'Notes', mode: 'detailed_notes' },
  { key: 'coaching', title: 'Coaching', mode: 'coaching_sentiment' },
];

export const POLL_EVERY_MS = 5000;
export const MAX_TIMED_POLLS = 37;
export const SLOW_NOTICE_MS = 90_000;
export const ASKED_AGAIN_MS = 1500;

export function allSections(status: SectionStatus, errorMsg?: string): Sections {
  const one = (): SectionState => (errorMsg === undefined ? { status, content: null } : { status, content: null, errorMsg });
  return { notes: one(), coaching: one() };
}

export type PollResult = 'done' | 'error' | 'pending';

/** One poll's reading applied to the sections; a ready section never changes. */
export function settlePoll(
  sections: Sections,
  status: string | null | undefined,
  processingError: string | null | undefined,
  outputs: { mode: string; result: string | null }[],
): { sections: Sections; result: PollResult } {
  const next = { ...sections };
  let settled = true;
  for (const { key, mode } of RECAP_SECTIONS) {
    if (next[key].status === 'ready') continue;
    const out = outputs.find((o) => o.mode === mode && typeof o.result === 'string' && o.result.trim() !== '');
    if (out) next[key] = { status: 'ready', content: out.result };
    else if (status === 'error') next[key] = { status: 'error', content: null, errorMsg: processingError ? processingError : 'the server reported an error' };
    else if (status === 'completed') next[key] = { status: 'empty', content: null };
    else settled = false;
  }
  return { sections: next, result: status === 'error' ? 'error' : settled ? 'done' : 'pending' };
}

/** Whether "This is taking longer than usual." shows. */
export function showsSlowNotice(view: RecapView): boolean {
  return view.elapsed > SLOW_NOTICE_MS && RECAP_SECTIONS.some(({ key }) => ['uploading', 'processing'].includes(view.sections[key].status));
}

/** What the recap body draws from. */
export interface RecapView {
  sections: Sections;
  hostedId: string | null;
  /** ms from the start of the current processing request to the last poll. */
  elapsed: number;
  askedAgain: boolean;
}

/** The hosted reads and the backend request of the recap. */
export interface RecapPeers {
  /** The meeting row's processing state; null when the read fails. */
  status(hostedId: string): Promise<{ processing_status: string | null; processing_error: string | null } | null>;
  /** The meeting's outputs; null when the read fails. */
  outputs(hostedId: string): Promise<{ mode: string; result: string | null }[] | null>;
  /** Asks the backend to write the sections again; false without a session or when the request fails. */
  askAgain(hostedId: string): Promise<boolean>;
}

export interface RecapSession {
  tryAgain(): Promise<void>;
  /** Stops the polling; later results are dropped. */
  cancel(): void;
}

export interface RecapOptions {
  ensureUploaded: () => Promise<string | null>;
  peers: RecapPeers;
  onChange: (view: RecapView) => void;
  now?: () => number;
  pollEveryMs?: number;
}

/** The state a recap starts in, before its upload step answers. */
export const OPENING_VIEW: RecapView = { sections: allSections('uploading'), hostedId: null, elapsed: 0, askedAgain: false };

/**
 * Starts the recap of one meeting: the upload step, then a poll at once and
 * one every five seconds until the sections settle, a read fails or the
 * 37th timed poll still finds a section processing.
 */
export function startRecap({ ensureUploaded, peers, onChange, now = Date.now, pollEveryMs = POLL_EVERY_MS }: RecapOptions): RecapSession {
  let view: RecapView = OPENING_VIEW;
  let cancelled = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  let ticks = 0;
  let startTime = now();

  const publish = (patch: Partial<RecapView>) => {
    if (cancelled) return;
    view = { ...view, ...patch };
    onChange(view);
  };
  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  const poll = async (): Promise<PollResult> => {
    const id = view.hostedId;
    if (!id) return 'error';
    const st = await peers.status(id);
    if (cancelled || !st) return 'error';
    publish({ elapsed: now() - startTime });
    const outs = await peers.outputs(id);
    if (cancelled || !outs) return 'error';
    const { sections, result } = settlePoll(view.sections, st.processing_status, st.processing_error, outs);
    publish({ sections });
    return result;
  };

  const startPolling = async () => {
    const first = await poll();
    if (cancelled || first !== 'pending' || timer !== null) return;
    ticks = 0;
    const interval = setInterval(async () => {
      const tick = ++ticks;
      if (cancelled) {
        stopTimer();
        return;
      }
      const r = await poll();
      if (timer !== interval) return;
      if (r !== 'pending') stopTimer();
      else if (tick >= MAX_TIMED_POLLS) {
        stopTimer();
        const sections = { ...view.sections };
        for (const { key } of RECAP_SECTIONS) {
          if (sections[key].status === 'processing') sections[key] = { status: 'error', content: null, errorMsg: 'it took too long' };
        }
        publish({ sections });
      }
    }, pollEveryMs);
    timer = interval;
  };

  onChange(view);
  void (async () => {
    let id: string | null = null;
    try {
      id = await ensureUploaded();
    } catch {
      id = null;
    }
    if (cancelled) return;
    if (!id) {
      publish({ sections: allSections('error', 'this meeting could not be synced') });
      return;
    }
    publish({ hostedId: id, sections: allSections('processing') });
    await startPolling();
  })();

  return {
    async tryAgain() {
      const id = view.hostedId;
      if (!id || view.askedAgain || cancelled) return;
      publish({ askedAgain: true });
      setTimeout(() => publish({ askedAgain: false }), ASKED_AGAIN_MS);
      const ok = await peers.askAgain(id);
      if (cancelled || !ok) return;
      startTime = now();
      publish({ sections: allSections('processing'), elapsed: 0 });
      if (timer === null) await startPolling();
    },
    cancel() {
      cancelled = true;
      stopTimer();
    },
  };
}

/** The recap's peers on the page's hosted client and the backend. */
export function hostedRecapPeers(page: HostedPage, userEmail: () => string, backendUrl: () => string, fetchFn: typeof fetch = (...a) => fetch(...a)): RecapPeers {
  return {
    async status(id) {
      try {
        const { data, error } = await page.client.from('meetings').select('processing_status, processing_error').eq('id', id).single();
        if (error || !data) return null;
        return { processing_status: data.processing_status ?? null, processing_error: data.processing_error ?? null };
      } catch {
        return null;
      }
    },
    async outputs(id) {
      try {
        const { data, error } = await page.client.from('meeting_outputs').select('mode, result').eq('meeting_id', id);
        if (error || !data) return null;
        return data as { mode: string; result: string | null }[];
      } catch {
        return null;
      }
    },
    async askAgain(id) {
      const session = page.currentSession();
      if (!session) return false;
      try {
        const r = await fetchFn(`${backendUrl()}/api/meeting/process-async`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Email': userEmail(), 'X-Token': session.access_token },
          body: JSON.stringify({ meeting_id: id }),
        });
        return r.ok;
      } catch {
        return false;
      }
    },
  };
}
