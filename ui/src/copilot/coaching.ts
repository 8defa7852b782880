// Coaching metrics: every suggested answer a copilot window shows is
// measured as a turn; the turns of a session are written as one usage
// event when the window is hidden, unmounted or closed.
import type { GryftEvent, RecordResult } from '../gryft/gryftEvents';

export interface CoachingTurn {
  answerWordCount: number;
  answerCharCount: number;
  answerDurationMs: number;
  ttftMs: number;
  questionWordCount: number;
}

export type CopilotMode = 'interview' | 'meeting';

export function wordCount(text: string): number {
  return (text ?? '')
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '').length;
}

/** Nearest whole number, halves up. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

/** Population standard deviation (divided by n); 0 with fewer than two values. */
export function populationStdDev(xs: number[]): number {
  if (xs.length < 2) return 0;
  const m = mean(xs);
  return Math.sqrt(xs.reduce((a, x) => a + (x - m) * (x - m), 0) / xs.length);
}

export function coachingMetrics(turns: CoachingTurn[], mode: CopilotMode, durationMs: number): Record<string, unknown> {
  const ttft = turns.map((t) => t.ttftMs);
  const words = turns.map((t) => t.answerWordCount);
  return {
    mode,
    turns_count: turns.length,
    session_duration_ms: durationMs,
    avg_ttft_ms: roundHalfUp(mean(ttft)),
    stddev_ttft_ms: roundHalfUp(populationStdDev(ttft)),
    avg_answer_duration_ms: roundHalfUp(mean(turns.map((t) => t.answerDurationMs))),
    avg_answer_word_count: roundHalfUp(mean(words)),
    stddev_answer_word_count: roundHalfUp(populationStdDev(words)),
    avg_question_word_count: roundHalfUp(mean(turns.map((t) => t.questionWordCount))),
    total_coaching_words: words.reduce((a, b) => a + b, 0),
    turns: turns.map((t) => ({
      answer_word_count: t.answerWordCount,
      answer_char_count: t.answerCharCount,
      answer_duration_ms: t.answerDurationMs,
      ttft_ms: t.ttftMs,
      question_word_count: t.questionWordCount,
    })),
  };
}

export interface CoachingSession {
  sessionId: string;
  sessionStartMs: number;
  sessionEndMs: number;
  turns: CoachingTurn[];
  mode: CopilotMode;
}

export type Recorder = (event: GryftEvent) => Promise<RecordResult>;

export async function recordCoachingSession(s: CoachingSession, record: Recorder): Promise<RecordResult | { status: 'skipped_empty' }> {
  if (s.turns.length === 0) return { status: 'skipped_empty' };
  const duration = Math.max(0, s.sessionEndMs - s.sessionStartMs);
  return record({
    module: 'pravoss',
    eventType: 'interview_session',
    occurredAt: new Date(s.sessionStartMs),
    durationSec: roundHalfUp(duration / 1000),
    metrics: coachingMetrics(s.turns, s.mode, duration),
    sourceRef: s.sessionId,
  });
}

export function newSessionId(nowMs: number): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // No UUID source (an insecure context): the clock form below.
  }
  return `m-${nowMs}-${Math.random()}`;
}

export interface CoachingDeps {
  now: () => number;
  record: Recorder;
  log: (message: string, error?: unknown) => void;
}

/**
 * One window's measuring. `transcriptWords(from)` counts the words of the
 * transcript entries from an index on; `transcriptLength()` is the number
 * of entries; `answerText()` the answer area's text now.
 */
export class CoachingTracker {
  sessionId: string;
  sessionStart: number;
  turns: CoachingTurn[] = [];
  openStart: number | null = null;
  firstChunkMs: number | null = null;
  questionWordsAtOpen = 0;
  turnStartIndex = 0;
  flushing = false;
  /** The open answer ended in a failure message, which is not an answer to measure. */
  openFailed = false;

  constructor(private readonly deps: CoachingDeps) {
    this.sessionStart = deps.now();
    this.sessionId = newSessionId(this.sessionStart);
  }

  open(transcriptWords: (from: number) => number): void {
    this.questionWordsAtOpen = transcriptWords(this.turnStartIndex);
    this.openStart = this.deps.now();
    this.firstChunkMs = null;
    this.openFailed = false;
  }

  markFirstChunk(): void {
    if (this.openStart !== null && this.firstChunkMs === null) this.firstChunkMs = this.deps.now() - this.openStart;
  }

  markFailed(): void {
    if (this.openStart !== null) this.openFailed = true;
  }

  close(answerText: string, transcriptWords: (from: number) => number, transcriptLength: number): void {
    if (this.openStart === null) return;
    const a = (answerText ?? '').trim();
    const now = this.deps.now();
    if (a === '' || this.openFailed) {
      this.openStart = null;
      this.firstChunkMs = null;
      this.openFailed = false;
      return;
    }
    const elapsed = now - this.openStart;
    this.turns.push({
      answerWordCount: wordCount(a),
      answerCharCount: a.length,
      answerDurationMs: Math.max(0, elapsed),
      ttftMs: this.firstChunkMs ?? elapsed,
      questionWordCount: Math.max(this.questionWordsAtOpen, transcriptWords(this.turnStartIndex)),
    });
    this.turnStartIndex = transcriptLength;
    this.openStart = null;
    this.firstChunkMs = null;
    this.questionWordsAtOpen = 0;
  }

  /** A new transcript (interview start, meeting initialisation): turns count from its first entry. */
  restartTranscript(): void {
    this.turnStartIndex = 0;
  }

  async flush(mode: CopilotMode): Promise<void> {
    if (this.flushing || this.turns.length === 0) return;
    this.flushing = true;
    const end = this.deps.now();
    const taken: CoachingSession = { sessionId: this.sessionId, sessionStartMs: this.sessionStart, sessionEndMs: end, turns: this.turns, mode };
    this.turns = [];
    this.turnStartIndex = 0;
    this.sessionStart = end;
    this.sessionId = newSessionId(end);
    try {
      const result = await recordCoachingSession(taken, this.deps.record);
      if (result.status === 'error') this.deps.log('[pravoss-gryft] flush failed:', result.message);
      if (result.status === 'skipped_no_user') {
        // Nothing was written, so nothing is lost: the session goes on, with
        // its id, its start and the turns taken, until a flush finds the user.
        this.deps.log('[pravoss-gryft] flush skipped: no signed-in user; the turns are kept for the next flush');
        this.turns = [...taken.turns, ...this.turns];
        this.sessionStart = taken.sessionStartMs;
        this.sessionId = taken.sessionId;
      }
    } catch (e) {
      this.deps.log('[pravoss-gryft] flush failed:', e);
    } finally {
      this.flushing = false;
    }
  }
}
