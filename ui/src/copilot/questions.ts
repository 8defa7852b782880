// Meeting question detection: which transcript lines make a question worth a
// suggested answer, and when a question only repeats one sent a moment ago.
// Pure functions plus the detector's bookkeeping; the copilot store runs it
// on the page's single script thread.

const OPENERS = [
  'how ', 'what ', 'why ', 'when ', 'where ', 'who ',
  'could you', 'can you', 'would you', 'will you',
  'tell me', 'tell us', 'describe ', 'explain ',
  'walk me through', 'walk us through', 'share ',
  'give me', 'give us', 'talk about', 'talk me through', 'talk us through',
  'have you', 'did you', 'do you', 'were you', 'are you',
];

/** Most recent transcript texts the detector looks at. */
export const QUESTION_WINDOW_LINES = 15;
/** A question similar to the last one sent within this time is not asked again. */
export const REPEAT_WINDOW_MS = 60_000;

/** True when the text reads like a question put to the listener (not one addressed to a named person). */
export function isLikelyQuestion(text: string): boolean {
  const t = (text ?? '').trim();
  if (t === '') return false;
  if (/^[A-Z][a-zA-Z]+,\s/.test(t)) return false;
  if (t.includes('?')) return true;
  return t.split(/(?<=[.!])\s+/).some((sentence) => {
    const s = sentence.toLowerCase().trim();
    return OPENERS.some((o) => s.startsWith(o));
  });
}

/** Lower case, apostrophes gone, everything but a-z and 0-9 one blank. */
export function normalizeQuestion(text: string): string {
  return (text ?? '')
    .toLowerCase()
    .replace(/[’']/g, '')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim()
    .replace(/ +/g, ' ');
}

/** Two normalised questions: equal, one inside the other (at most 3x longer), or sharing 82 % of the smaller word set. */
export function isSimilarQuestion(a: string, b: string): boolean {
  if (!a || !b) return false;
  if (a === b) return true;
  const [shorter, longer] = a.length < b.length ? [a, b] : [b, a];
  if (longer.includes(shorter) && longer.length <= shorter.length * 3) return true;
  const words = (s: string) => new Set(s.split(' ').filter((w) => w !== ''));
  const wa = words(a);
  const wb = words(b);
  if (wa.size === 0 || wb.size === 0) return false;
  let shared = 0;
  for (const w of wa) if (wb.has(w)) shared++;
  return shared / Math.min(wa.size, wb.size) >= 0.82;
}

export interface MeetingProfile {
  meetingContext: string;
  role: string;
  objective: string;
  profession: string;
  aboutMe: string;
}

export const EMPTY_PROFILE: MeetingProfile = { meetingContext: '', role: '', objective: '', profession: '', aboutMe: '' };

const textOr = (v: unknown) => (typeof v === 'string' ? v : '');

/** The detector's memory between transcript lines. */
export class QuestionDetector {
  window: string[] = [];
  inFlight = false;
  lastQuestion = '';
  lastNormalized = '';
  lastTime = 0;
  profile: MeetingProfile = { ...EMPTY_PROFILE };

  /** A new meeting: the last 15 lines of its transcript so far, and its profile. */
  reset(payload: { meetingContext?: unknown; transcript?: unknown; role?: unknown; objective?: unknown; profession?: unknown; aboutMe?: unknown }): void {
    this.inFlight = false;
    this.lastQuestion = '';
    this.lastNormalized = '';
    this.lastTime = 0;
    const lines = Array.isArray(payload.transcript) ? payload.transcript : [];
    this.window = lines.slice(-QUESTION_WINDOW_LINES).map((l) => textOr((l as { text?: unknown })?.text));
    this.profile = {
      meetingContext: payload.meetingContext as string,
      role: textOr(payload.role),
      objective: textOr(payload.objective),
      profession: textOr(payload.profession),
      aboutMe: textOr(payload.aboutMe),
    };
  }

  /**
   * One final transcript line. Returns the question to request an answer for,
   * or null. `detect` false keeps the line for a manual request only.
   */
  onLine(text: string, detect: boolean, nowMs: number): string | null {
    if (this.inFlight) return null;
    this.window.push(text);
    if (this.window.length > QUESTION_WINDOW_LINES) this.window = this.window.slice(-QUESTION_WINDOW_LINES);
    if (!detect) return null;
    const candidate = this.window.join(' ').trim();
    if (!isLikelyQuestion(candidate)) return null;
    const normalized = normalizeQuestion(candidate);
    if (isSimilarQuestion(normalized, this.lastNormalized) && nowMs - this.lastTime < REPEAT_WINDOW_MS) {
      this.window = [];
      return null;
    }
    this.window = [];
    this.inFlight = true;
    this.lastQuestion = candidate;
    this.lastNormalized = normalized;
    this.lastTime = nowMs;
    return candidate;
  }

  /** The manual request: whatever the window holds, or null when it is empty. */
  takeManual(): string | null {
    const candidate = this.window.join(' ').trim();
    if (candidate === '') return null;
    this.window = [];
    return candidate;
  }

  answerDone(): void {
    this.inFlight = false;
    this.lastQuestion = '';
    this.window = [];
  }

  /** The request arguments of generate_meeting_answer for a question. */
  request(question: string) {
    const p = this.profile;
    return {
      question,
      meetingContext: typeof p.meetingContext === 'string' ? p.meetingContext : '',
      role: p.role,
      objective: p.objective,
      profession: p.profession,
      aboutMe: p.aboutMe,
    };
  }
}
