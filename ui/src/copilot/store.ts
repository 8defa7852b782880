// State of one copilot window and the handlers of every event it hears.
// Native events, window-to-window relays and the user's actions all run
// here on the page's single script thread; handlers read the current state
// (never values captured at mount), and the view re-renders on each change.
import { askChunk, askCutOff, askDone, askFailed, askStarted, askTranscriptWindow, type AskMessage } from './ask';
import { CoachingTracker, type CopilotMode, type Recorder, wordCount } from './coaching';
import { mergeConcepts, type ConceptEntry, type ConceptsUpdate } from './concepts';
import { QuestionDetector } from './questions';
import type { CommandArgs, CommandName, CommandResults } from '../shell';

export type Status = 'listening' | 'transcribing' | 'thinking' | 'ready';
export type InterviewerKind = 'recruiter' | 'manager' | 'technical' | 'project';
export type AnswerLanguage = 'en' | 'es';

export interface TranscriptEntry {
  id: number;
  text: string;
  time: string;
}

export interface EarlierAnswer {
  id: number;
  text: string;
  time: string;
  question: string;
  /** The cut-off note of an answer that stopped half way, else ''. */
  cutOff: string;
}

export interface MonitorInfo {
  id: number;
  name: string;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface CopilotState {
  status: Status;
  mode: CopilotMode;
  meetingContext: string;
  transcript: TranscriptEntry[];
  answerText: string;
  /** The note under an answer that stopped half way ("The answer was cut off — ask again"), else ''. */
  answerCutOff: string;
  writing: boolean;
  answerActive: boolean;
  currentQuestion: { text: string; time: string } | null;
  answerQuestion: string;
  earlier: EarlierAnswer[];
  answerKey: number;
  textSize: number;
  opacityLevel: number;
  transcriptShown: boolean;
  conceptsShown: boolean;
  askCollapsed: boolean;
  transcriptWidth: number;
  conceptsWidth: number;
  maximized: boolean;
  label: string;
  interviewerKind: InterviewerKind;
  language: AnswerLanguage;
  projectReady: boolean;
  ask: AskMessage[];
  askWriting: boolean;
  suggested: string[];
  monitors: MonitorInfo[];
  screenCapturing: boolean;
  concepts: ConceptEntry[];
  /** Bumped when the answer area should scroll smoothly to its top. */
  scrollTopSignal: number;
}

export const PRIMARY_LABEL = 'copilot';
export const EARLIER_ANSWERS_LIMIT = 50;
export const OPACITY_LEVELS = [0.25, 0.45, 0.65, 0.82, 1] as const;
export const TEXT_SIZE_MIN = 11;
export const TEXT_SIZE_MAX = 22;
export const CLOSE_FLUSH_WAIT_MS = 1500;
export const ARCHIVE_SCROLL_HOLD_MS = 600;
export const RECEIVED_SCROLL_HOLD_MS = 150;

export const MESSAGES = {
  sessionRefreshed: 'Session refreshed. Your next question will pick up the new token automatically.',
  meetingAnswerFailed: "Couldn't get a meeting answer: ",
  notSignedIn: 'Not signed in. Please sign in on the main window first.',
  screenFailed: 'Screen analysis failed: ',
  duplicateFailed: "Couldn't duplicate window: ",
  askSendFailed: "Couldn't send that: ",
} as const;

/** Every native and window-to-window event a copilot window listens to. */
export const COPILOT_EVENTS = [
  'interview-transcript-chunk',
  'interview-question-detected',
  'interview-status',
  'interview-answer-start',
  'interview-answer-chunk',
  'interview-answer-cut-off',
  'interview-answer-done',
  'interview-session-expired',
  'interview-session-started',
  'interview-concepts-update',
  'interview-ask-start',
  'interview-ask-chunk',
  'interview-ask-error',
  'interview-ask-cut-off',
  'interview-ask-done',
  'meeting-copilot-init',
  'meeting-transcript-chunk',
  'meeting-copilot-answer-start',
  'meeting-copilot-answer-chunk',
  'meeting-copilot-answer-error',
  'meeting-copilot-answer-done',
  'copilot-mode-sync',
  'copilot-language-sync',
  'copilot-project-sync',
] as const;

export type CopilotEvent = (typeof COPILOT_EVENTS)[number];

export interface StoreDeps {
  /**
   * A product command or shell operation, typed by the native command
   * table; rejects with the failure sentence.
   */
  call: <K extends CommandName>(name: K, args?: CommandArgs[K]) => Promise<CommandResults[K]>;
  emit: (event: string, payload: unknown) => void;
  now: () => number;
  shortTime: (ms: number) => string;
  log: (message: string, detail?: unknown) => void;
  record: Recorder;
  label: string;
  theme: () => 'dark' | 'light';
  errorText: (e: unknown) => string;
  /**
   * Runs `fn` once before the next paint. Streamed pieces wait for it and
   * are applied together, so a fast stream renders once per frame; without
   * it each piece is applied as it comes.
   */
  frame?: (fn: () => void) => void;
}

const STATUSES = new Set<Status>(['listening', 'transcribing', 'thinking', 'ready']);
const KINDS = new Set<InterviewerKind>(['technical', 'recruiter', 'project']);

export const toKind = (v: unknown): InterviewerKind => (KINDS.has(v as InterviewerKind) ? (v as InterviewerKind) : 'manager');
export const toLanguage = (v: unknown): AnswerLanguage => (v === 'es' ? 'es' : 'en');
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function initialState(label: string): CopilotState {
  const primary = label === PRIMARY_LABEL;
  return {
    status: 'listening',
    mode: 'interview',
    meetingContext: '',
    transcript: [],
    answerText: '',
    answerCutOff: '',
    writing: false,
    answerActive: false,
    currentQuestion: null,
    answerQuestion: '',
    earlier: [],
    answerKey: 0,
    textSize: 15,
    opacityLevel: 4,
    transcriptShown: primary,
    conceptsShown: primary,
    askCollapsed: !primary,
    transcriptWidth: 280,
    conceptsWidth: 260,
    maximized: false,
    label,
    interviewerKind: 'manager',
    language: 'en',
    projectReady: false,
    ask: [],
    askWriting: false,
    suggested: [],
    monitors: [],
    screenCapturing: false,
    concepts: [],
    scrollTopSignal: 0,
  };
}

export function clampTextSize(px: number): number {
  return Math.min(TEXT_SIZE_MAX, Math.max(TEXT_SIZE_MIN, Math.round(px)));
}

/** New width of a side column while its handle is dragged. */
export function resizedColumnWidth(startWidth: number, dx: number, side: 'left' | 'right', windowWidth: number): number {
  const raw = side === 'left' ? startWidth + dx : startWidth - dx;
  const max = Math.max(220, windowWidth * 0.45);
  return Math.round(Math.min(max, Math.max(170, raw)));
}

interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class CopilotStore {
  state: CopilotState;
  private readonly subscribers = new Set<(s: CopilotState) => void>();
  readonly detector = new QuestionDetector();
  readonly coaching: CoachingTracker;
  private transcriptIds = 0;
  private earlierIds = 0;
  private askIds = 0;
  private conceptIds = 0;
  private selfMaximized = false;
  private savedBounds: Bounds | null = null;
  /** Clock time before which the answer area's scrolling is not broadcast. */
  scrollHoldUntil = 0;
  private disposed = false;
  /** The context of the last meeting initialisation; null before any. */
  private lastMeetingContext: string | null = null;
  /** Streamed pieces not applied yet (answer and ask reply), and whether a frame will apply them. */
  private pieces = { answer: [] as string[], ask: [] as string[] };
  private framePending = false;

  constructor(private readonly deps: StoreDeps) {
    this.state = initialState(deps.label);
    this.coaching = new CoachingTracker({ now: deps.now, record: deps.record, log: deps.log });
  }

  get isPrimary(): boolean {
    return this.state.label === PRIMARY_LABEL;
  }

  subscribe(fn: (s: CopilotState) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  set(patch: Partial<CopilotState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    // Another text in the answer area (a new answer, a message, a screen
    // read) is not the answer that was cut off.
    if ('answerText' in patch && !('answerCutOff' in patch)) this.state.answerCutOff = '';
    for (const fn of [...this.subscribers]) fn(this.state);
  }

  /** After unmount: handlers that still run change nothing. */
  dispose(): void {
    this.disposed = true;
  }

  private time(): string {
    return this.deps.shortTime(this.deps.now());
  }

  private transcriptWords = (from: number) =>
    this.state.transcript.slice(from).reduce((n, e) => n + wordCount(e.text), 0);

  private closeTurn(): void {
    this.coaching.close(this.state.answerText, this.transcriptWords, this.state.transcript.length);
  }

  /** Texts of the transcript entries after the current turn's start, trimmed and joined by blanks. */
  transcriptSinceLastTurn(): string {
    return this.state.transcript
      .slice(this.coaching.turnStartIndex)
      .map((e) => e.text.trim())
      .filter((t) => t !== '')
      .join(' ');
  }

  archiveCurrentAnswer(): void {
    const answer = this.state.answerText.trim();
    const patch: Partial<CopilotState> = { scrollTopSignal: this.state.scrollTopSignal + 1 };
    if (answer !== '') {
      const entry: EarlierAnswer = {
        id: this.earlierIds++,
        text: answer,
        time: this.time(),
        question: this.state.answerQuestion.trim(),
        cutOff: this.state.answerCutOff,
      };
      patch.earlier = [entry, ...this.state.earlier].slice(0, EARLIER_ANSWERS_LIMIT);
    }
    this.scrollHoldUntil = this.deps.now() + ARCHIVE_SCROLL_HOLD_MS;
    this.set(patch);
  }

  // --- events ---

  handle(event: string, payload: unknown): void {
    if (this.disposed) return;
    switch (event as CopilotEvent) {
      case 'interview-answer-chunk':
      case 'meeting-copilot-answer-chunk':
        this.queuePiece('answer', text(payload));
        return;
      case 'interview-ask-chunk':
        this.queuePiece('ask', text(payload));
        return;
    }
    // Every other event sees the pieces that came before it.
    this.applyPieces();
    switch (event as CopilotEvent) {
      case 'interview-transcript-chunk':
        this.set({ status: 'transcribing', transcript: [...this.state.transcript, this.entry(text(payload))] });
        return;
      case 'interview-question-detected': {
        const q = text(payload).trim();
        if (q !== '') this.set({ answerQuestion: q, currentQuestion: { text: q, time: this.time() } });
        return;
      }
      case 'interview-status':
        if (STATUSES.has(payload as Status)) this.set({ status: payload as Status });
        return;
      case 'interview-answer-start':
        this.answerStart(this.transcriptSinceLastTurn());
        return;
      case 'meeting-copilot-answer-start': {
        this.detector.inFlight = true;
        const last = this.detector.lastQuestion.trim();
        this.answerStart(last !== '' ? last : this.transcriptSinceLastTurn());
        return;
      }
      case 'interview-answer-cut-off':
        if (this.state.answerActive) this.set({ answerCutOff: text(payload) });
        return;
      case 'interview-answer-done':
        this.answerDone();
        return;
      case 'meeting-copilot-answer-done':
        this.detector.answerDone();
        this.answerDone();
        return;
      case 'meeting-copilot-answer-error':
        this.detector.inFlight = false;
        this.coaching.markFailed();
        this.set({ answerText: MESSAGES.meetingAnswerFailed + text(payload), writing: false, status: 'listening' });
        return;
      case 'interview-session-expired':
        this.archiveCurrentAnswer();
        this.set({ answerText: MESSAGES.sessionRefreshed, writing: false, status: 'listening', currentQuestion: null });
        return;
      case 'interview-session-started':
        this.coaching.restartTranscript();
        this.set({
          mode: 'interview',
          transcript: [],
          answerText: '',
          writing: false,
          earlier: [],
          status: 'listening',
          concepts: [],
          suggested: [],
          ask: [],
          askWriting: false,
          currentQuestion: null,
          answerQuestion: '',
        });
        return;
      case 'meeting-copilot-init':
        this.meetingInit((payload ?? {}) as Record<string, unknown>);
        return;
      case 'meeting-transcript-chunk':
        // An interview runs on a meeting capture, whose live stream hears the
        // same interviewer the interview engine already reports: in interview
        // mode each line would show twice.
        if (this.state.mode === 'interview') return;
        this.meetingLine(text((payload as { text?: unknown } | null)?.text));
        return;
      case 'interview-concepts-update': {
        const merged = mergeConcepts(this.state.concepts, payload as ConceptsUpdate, this.conceptIds, this.time());
        this.conceptIds = merged.nextId;
        this.set(merged.suggested ? { concepts: merged.cards, suggested: merged.suggested } : { concepts: merged.cards });
        return;
      }
      case 'interview-ask-start': {
        const q = text((payload as { question?: unknown } | null)?.question);
        this.set({ askWriting: true, ask: askStarted(this.state.ask, q, this.time(), () => this.askIds++) });
        return;
      }
      case 'interview-ask-cut-off':
        this.set({ ask: askCutOff(this.state.ask, text(payload)) });
        return;
      case 'interview-ask-error':
        this.set({ ask: askFailed(this.state.ask, text(payload)) });
        return;
      case 'interview-ask-done':
        this.set({ askWriting: false, ask: askDone(this.state.ask) });
        return;
      case 'copilot-mode-sync': {
        const p = (payload ?? {}) as { source?: unknown; mode?: unknown };
        if (p.source !== this.state.label) this.set({ interviewerKind: toKind(p.mode) });
        return;
      }
      case 'copilot-language-sync': {
        const p = (payload ?? {}) as { source?: unknown; language?: unknown };
        if (p.source !== this.state.label) this.set({ language: toLanguage(p.language) });
        return;
      }
      case 'copilot-project-sync':
        this.set({ projectReady: Boolean((payload as { ready?: unknown } | null)?.ready) });
        return;
    }
  }

  private entry(t: string): TranscriptEntry {
    return { id: this.transcriptIds++, text: t, time: this.time() };
  }

  private answerStart(question: string): void {
    this.closeTurn();
    this.archiveCurrentAnswer();
    this.set({
      answerActive: true,
      answerQuestion: question,
      ...(question !== '' ? { currentQuestion: { text: question, time: this.time() } } : {}),
      answerText: '',
      answerKey: this.state.answerKey + 1,
      writing: true,
      status: 'thinking',
    });
    this.coaching.open(this.transcriptWords);
  }

  /** A streamed piece waits for the next frame, with every other piece that comes before it. */
  private queuePiece(stream: 'answer' | 'ask', piece: string): void {
    if (stream === 'answer') {
      // Only the answer that is active takes pieces (checked now: any other event applies the queue first).
      if (!this.state.answerActive) return;
      this.coaching.markFirstChunk();
    }
    this.pieces[stream].push(piece);
    if (!this.deps.frame) {
      this.applyPieces();
      return;
    }
    if (this.framePending) return;
    this.framePending = true;
    this.deps.frame(() => {
      this.framePending = false;
      this.applyPieces();
    });
  }

  /** Applies the waiting pieces in one change of state. */
  applyPieces(): void {
    const { answer, ask } = this.pieces;
    if (answer.length === 0 && ask.length === 0) return;
    this.pieces = { answer: [], ask: [] };
    const patch: Partial<CopilotState> = {};
    if (answer.length > 0 && this.state.answerActive) {
      patch.writing = true;
      patch.answerText = this.state.answerText + answer.join('');
      if (this.state.status === 'thinking') patch.status = 'ready';
    }
    if (ask.length > 0) patch.ask = askChunk(this.state.ask, ask.join(''));
    this.set(patch);
  }

  private answerDone(): void {
    this.set({ answerActive: false, writing: false, status: 'listening' });
    this.closeTurn();
  }

  private meetingInit(p: Record<string, unknown>): void {
    this.detector.reset(p);
    this.lastMeetingContext = text(p.meetingContext);
    this.coaching.restartTranscript();
    const lines = Array.isArray(p.transcript) ? p.transcript : [];
    this.set({
      mode: 'meeting',
      meetingContext: text(p.meetingContext),
      transcript: lines.map((l) => this.entry(text((l as { text?: unknown } | null)?.text))),
      answerText: '',
      earlier: [],
      answerQuestion: '',
      concepts: [],
      suggested: [],
      ask: [],
      askWriting: false,
      currentQuestion: null,
    });
  }

  private meetingLine(line: string): void {
    this.set({ transcript: [...this.state.transcript, this.entry(line)] });
    // Only the primary window detects: every clone hears the same lines and
    // would ask for the same answer again. Clones keep the lines for their
    // own "Suggest an answer".
    const detect = this.isPrimary && this.state.mode === 'meeting' && !this.state.writing;
    const question = this.detector.onLine(line, detect, this.deps.now());
    if (question === null) return;
    this.deps.call('generate_meeting_answer', this.detector.request(question)).catch((e) => {
      this.detector.inFlight = false;
      this.deps.log('[copilot] meeting answer request failed:', this.deps.errorText(e));
    });
  }

  // --- start-up ---

  /** The stored interviewer kind, answer language and project flag, in parallel; failures keep the defaults. */
  async loadStartup(): Promise<void> {
    await Promise.all([
      this.deps.call('get_interview_answer_mode').then(
        (m) => this.set({ interviewerKind: toKind(m) }),
        () => {},
      ),
      this.deps.call('load_config').then(
        (c) => {
          const project = (c as { last_project?: unknown } | null)?.last_project;
          this.set({ projectReady: typeof project === 'string' && project.trim() !== '' });
        },
        () => {},
      ),
      this.deps.call('get_interview_answer_language').then(
        (l) => this.set({ language: toLanguage(l) }),
        () => {},
      ),
    ]);
  }

  async loadMonitors(): Promise<void> {
    try {
      const list = await this.deps.call('list_monitors');
      if (Array.isArray(list)) this.set({ monitors: list as MonitorInfo[] });
    } catch (e) {
      this.deps.log('[copilot] list_monitors failed:', this.deps.errorText(e));
    }
  }

  // --- user actions ---

  requestAnswer(): void {
    if (this.state.mode === 'interview') {
      this.deps.call('force_interview_answer').catch((e) => this.deps.log('[copilot] force answer failed:', this.deps.errorText(e)));
      return;
    }
    const candidate = this.detector.takeManual();
    if (candidate === null) return;
    this.deps.call('generate_meeting_answer', this.detector.request(candidate)).catch((e) => {
      this.deps.log('[copilot] meeting answer request failed:', this.deps.errorText(e));
    });
  }

  pickInterviewerKind(kind: InterviewerKind): void {
    if (kind === this.state.interviewerKind) return;
    this.set({ interviewerKind: kind });
    this.deps.call('set_interview_answer_mode', { mode: kind }).catch((e) => this.deps.log('[copilot] set answer mode failed:', this.deps.errorText(e)));
    this.safeEmit('copilot-mode-sync', { source: this.state.label, mode: kind });
  }

  toggleLanguage(): void {
    const language: AnswerLanguage = this.state.language === 'es' ? 'en' : 'es';
    this.set({ language });
    this.deps
      .call('set_interview_answer_language', { language })
      .catch((e) => this.deps.log('[copilot] set answer language failed:', this.deps.errorText(e)));
    this.safeEmit('copilot-language-sync', { source: this.state.label, language });
  }

  private safeEmit(event: string, payload: unknown): void {
    try {
      this.deps.emit(event, payload);
    } catch {
      // Another window simply misses this change.
    }
  }

  async sendAskQuestion(question: string): Promise<void> {
    const q = question.trim();
    if (q === '') return;
    try {
      await this.deps.call('ask_copilot', {
        question: q,
        transcriptWindow: askTranscriptWindow(this.state.transcript),
        mode: this.state.mode,
        meetingContext: this.lastMeetingContext,
      });
    } catch (e) {
      this.set({
        askWriting: false,
        ask: [
          ...this.state.ask,
          { id: this.askIds++, role: 'assistant', text: MESSAGES.askSendFailed + this.deps.errorText(e), time: this.time(), streaming: false, error: true },
        ],
      });
    }
  }

  async analyzeScreen(): Promise<void> {
    if (this.state.screenCapturing) return;
    const monitors = this.state.monitors;
    const monitorId = (monitors.find((m) => m.is_primary) ?? monitors[0])?.id ?? 0;
    this.set({ screenCapturing: true });
    this.archiveCurrentAnswer();
    this.set({ answerText: '', writing: false, status: 'thinking', currentQuestion: null, answerQuestion: '' });
    try {
      const cfg = (await this.deps.call('load_config')) as { last_email?: unknown; saved_access_token?: unknown } | null;
      const email = text(cfg?.last_email);
      const token = text(cfg?.saved_access_token);
      if (email === '' || token === '') {
        this.set({ answerText: MESSAGES.notSignedIn, status: 'listening' });
        return;
      }
      const answer = await this.deps.call('capture_and_analyze_screen', { monitorId, email, token, prompt: null });
      this.set({ answerText: text(answer), status: 'ready' });
    } catch (e) {
      this.set({ answerText: MESSAGES.screenFailed + this.deps.errorText(e), status: 'listening' });
    } finally {
      this.set({ screenCapturing: false });
    }
  }

  async duplicate(): Promise<void> {
    try {
      await this.deps.call('spawn_copilot_clone', { theme: this.deps.theme() });
    } catch (e) {
      const why = this.deps.errorText(e);
      this.deps.log('[copilot] spawn clone failed:', why);
      this.archiveCurrentAnswer();
      this.set({ answerText: MESSAGES.duplicateFailed + why, writing: false });
    }
  }

  /** Reads the shell's maximized flag (after mount and every resize). */
  async refreshMaximized(): Promise<void> {
    let shell = false;
    try {
      shell = (await this.deps.call('plugin:window|is_maximized')) === true;
    } catch {
      // Unknown counts as not maximized.
    }
    this.set({ maximized: shell || this.selfMaximized });
  }

  /** Fills the monitor's work area, or returns to the exact bounds it had before. */
  async toggleMaximize(): Promise<void> {
    const call = this.deps.call;
    try {
      if (this.selfMaximized) {
        this.selfMaximized = false;
        const saved = this.savedBounds;
        this.savedBounds = null;
        this.set({ maximized: false });
        if (saved) {
          await call('plugin:window|set_position', { x: saved.x, y: saved.y });
          await call('plugin:window|set_size', { width: saved.width, height: saved.height });
        }
        return;
      }
      let shellMax = false;
      try {
        shellMax = (await call('plugin:window|is_maximized')) === true;
      } catch {
        shellMax = false;
      }
      if (shellMax) await call('plugin:window|unmaximize').catch(() => {});
      const [pos, size, monitor] = (await Promise.all([
        call('plugin:window|outer_position'),
        call('plugin:window|outer_size'),
        call('plugin:window|current_monitor'),
      ])) as [{ x: number; y: number }, { width: number; height: number }, MonitorGeometry | null];
      if (!monitor) {
        this.deps.log('[copilot] maximize: no monitor detected');
        return;
      }
      // Positions and sizes are read in physical pixels and set in logical ones.
      const scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1;
      this.savedBounds = { x: pos.x / scale, y: pos.y / scale, width: size.width / scale, height: size.height / scale };
      const area = monitor.work_area ?? { position: monitor.position, size: monitor.size };
      await call('plugin:window|set_position', { x: area.position.x / scale, y: area.position.y / scale });
      await call('plugin:window|set_size', { width: area.size.width / scale, height: area.size.height / scale });
      this.selfMaximized = true;
      this.set({ maximized: true });
    } catch (e) {
      this.deps.log('[copilot] maximize toggle failed:', this.deps.errorText(e));
    }
  }

  async minimize(): Promise<void> {
    try {
      await this.deps.call('plugin:window|minimize');
    } catch (e) {
      this.deps.log('[copilot] minimize failed:', this.deps.errorText(e));
    }
  }

  /** Closes the open turn and writes the session (hide, unmount); failures are only logged. */
  async endCoachingSession(): Promise<void> {
    try {
      this.closeTurn();
      await this.coaching.flush(this.state.mode);
    } catch {
      // Nothing to show: the turns are lost.
    }
  }

  /** The header's close button: flush (at most 1.5 s), then hide the primary or close a clone. */
  async close(): Promise<void> {
    const label = this.state.label;
    this.deps.log(`[copilot] close click label=${label}`);
    try {
      this.closeTurn();
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([
        this.coaching.flush(this.state.mode),
        new Promise<void>((resolve) => {
          timer = setTimeout(resolve, CLOSE_FLUSH_WAIT_MS);
        }),
      ]);
      clearTimeout(timer);
    } catch (e) {
      this.deps.log('[copilot] gryft flush on close failed:', this.deps.errorText(e));
    }
    try {
      if (label === PRIMARY_LABEL) await this.deps.call('hide_copilot_window');
      else if (label.startsWith('copilot-')) await this.deps.call('close_copilot_clone', { label });
      else await this.deps.call('plugin:window|close');
    } catch (e) {
      this.deps.log('[copilot] close failed:', this.deps.errorText(e));
      await this.deps.call('plugin:window|close').catch(() => {});
    }
  }

  // --- scroll following ---

  /** A position received from another window: the offset to jump to, or null to ignore it. */
  receivedScroll(ratio: number, scrollTop: number, scrollHeight: number, clientHeight: number): number | null {
    const room = scrollHeight - clientHeight;
    if (!(room > 0) || !Number.isFinite(ratio)) return null;
    const target = Math.round(ratio * room);
    if (Math.abs(scrollTop - target) < 1) return null;
    this.scrollHoldUntil = this.deps.now() + RECEIVED_SCROLL_HOLD_MS;
    return target;
  }

  broadcastScroll(scrollTop: number, scrollHeight: number, clientHeight: number): void {
    const room = scrollHeight - clientHeight;
    const ratio = room > 0 ? scrollTop / room : 0;
    this.safeEmit('copilot-scroll-sync', { source: this.state.label, ratio });
  }
}

interface MonitorGeometry {
  position: { x: number; y: number };
  size: { width: number; height: number };
  work_area?: { position: { x: number; y: number }; size: { width: number; height: number } } | null;
  scale_factor: number;
}
