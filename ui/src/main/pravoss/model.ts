// Pure pieces of the interview practice screen and its history: the editor
// table and status lines, the role title, the real-answers rule, failure
// texts, the history's summary line and trend bars, and the plain-text
// recap that "Copy recap" puts on the clipboard.
import { parseTime } from '../dayWords';
import type { InterviewSessionRow } from '../home/interviewSessions';

export type EditorId = 'aboutMe' | 'resume' | 'company' | 'project';
export type InterviewerKind = 'recruiter' | 'manager' | 'technical';

export const COMPANY_LIMIT = 4000;
export const PROJECT_LIMIT = 68000;
export const JUST_SAVED_MS = 2200;
export const ROLE_TITLE_LIMIT = 120;
/** Distinct words the candidate must have said for a session to be kept. */
export const REAL_ANSWER_WORDS = 8;

export interface EditorSpec {
  id: EditorId;
  label: string;
  max: number | null;
  hint: string;
  placeholder: string;
}

export const EDITORS: readonly EditorSpec[] = [
  {
    id: 'aboutMe',
    label: 'About me',
    max: null,
    hint: "Your career story, strengths and anything that doesn't fit on a résumé. Write it in the first person.",
    placeholder: "I'm a product engineer with 8 years of experience shipping consumer fintech…",
  },
  {
    id: 'resume',
    label: 'Résumé',
    max: null,
    hint: "Paste the text of your résumé: roles, dates, skills, education. Formatting doesn't matter.",
    placeholder: 'Senior Product Engineer, Acme, 2021 to present…',
  },
  {
    id: 'company',
    label: 'Company',
    max: COMPANY_LIMIT,
    hint: 'What the company does, its product or mission, and why you want to work there.',
    placeholder: 'Acme builds B2B payments infrastructure for mid-market retailers. I want to work there because…',
  },
  {
    id: 'project',
    label: 'Project',
    max: PROJECT_LIMIT,
    hint:
      'Presenting one project? Paste its write-up: the problem, your approach and the key decisions. The coach window then offers a Project mode that stays on this project. A very long document can make the first answer of a session slower.',
    placeholder:
      "Built a real-time fraud-scoring pipeline for a Series B fintech. The problem was that manual review couldn't keep up with transaction volume, so I…",
  },
];

export const INTERVIEWER_KINDS: readonly { id: InterviewerKind; label: string }[] = [
  { id: 'recruiter', label: 'Recruiter' },
  { id: 'manager', label: 'Hiring manager' },
  { id: 'technical', label: 'Technical' },
];

/** The stored answer mode as this screen's interviewer kind ("project" and anything unknown read as the hiring manager). */
export function interviewerKindOf(mode: unknown): InterviewerKind {
  return mode === 'technical' || mode === 'recruiter' ? mode : 'manager';
}

export function isInterviewerKind(mode: unknown): mode is InterviewerKind {
  return mode === 'technical' || mode === 'recruiter' || mode === 'manager';
}

export interface StatusInputs {
  profileLoaded: boolean;
  profileJustSaved: boolean;
  profileReady: boolean;
  justSaved: boolean;
  text: string;
}

/** The status line under an editor. */
export function editorStatus(id: EditorId, s: StatusInputs): string {
  if (id === 'aboutMe' || id === 'resume') {
    if (!s.profileLoaded) return 'Loading…';
    if (s.profileJustSaved) return 'Saved.';
    if (s.profileReady) return 'Your profile is ready.';
    return 'Both About me and Résumé are needed before a session.';
  }
  if (s.justSaved) return 'Saved.';
  if (s.text.trim() === '') return 'Optional.';
  return id === 'company' ? 'The coaching is tailored to this employer.' : 'Project mode is available in the coach window.';
}

/** "1,234 of 4,000 characters" or "1,234 characters". */
export function counterText(text: string, max: number | null): string {
  const n = text.trim().length.toLocaleString('en-US');
  return max === null ? `${n} characters` : `${n} of ${max.toLocaleString('en-US')} characters`;
}

/** Rows of the job-description box: the line count, kept between 3 and 10. */
export function roleRows(text: string): number {
  return Math.min(10, Math.max(3, text.split('\n').length));
}

/** The first non-blank line of the job description, trimmed and cut to 120 characters. */
export function roleTitle(jobDescription: string): string {
  const line = jobDescription.split(/\r?\n/).find((l) => l.trim() !== '');
  return line === undefined ? 'Interview session' : line.trim().slice(0, ROLE_TITLE_LIMIT);
}

/**
 * Whether a review holds real answers: not flagged empty, and the candidate's
 * lines hold at least 8 distinct words (runs of letters and digits, any script).
 * The review is the backend's reply as the native side passes it on, unchecked:
 * one that passes is at least an object.
 */
export function hasRealAnswers(review: unknown): review is Record<string, unknown> {
  if (!review || typeof review !== 'object') return false;
  const r = review as { empty?: unknown; transcript?: unknown };
  if (r.empty === true) return false;
  const lines = Array.isArray(r.transcript) ? r.transcript : [];
  const words = new Set<string>();
  for (const line of lines) {
    if (!line || typeof line !== 'object') continue;
    const { speaker, text } = line as { speaker?: unknown; text?: unknown };
    if (speaker !== 'candidate' || typeof text !== 'string') continue;
    for (const w of text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []) words.add(w);
  }
  return words.size >= REAL_ANSWER_WORDS;
}

/**
 * A failure as the screen shows it: a native refusal (a string) is its own
 * text; an error object reads "Kind: message", so the screen's own failures
 * read "Error: ..." and a failed request the web view's own network error.
 */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return `${e.name}: ${e.message}`;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

// ---- history ----

export interface ScoreStats {
  count: number;
  avgScore: number;
  trend: number[];
  improving: boolean;
}

/** "3 sessions so far, average score 71, and improving." */
export function summaryLine(s: ScoreStats): string {
  const count = s.count === 1 ? '1 session so far' : `${s.count} sessions so far`;
  return `${count}, average score ${s.avgScore}${s.improving ? ', and improving.' : '.'}`;
}

export const TREND_HEIGHT = 28;

/** Bar heights in px for the trend chart (oldest first); the tallest score fills the chart. */
export function trendBars(trend: number[]): number[] {
  const top = Math.max(...trend, 1);
  return trend.map((score) => Math.max(4, Math.round((score / top) * TREND_HEIGHT)));
}

export function trendLabel(trend: number[]): string {
  return `Scores of your last ${trend.length} sessions, oldest first: ${trend.join(', ')}`;
}

export function questionsLabel(n: number): string {
  return n === 1 ? '1 question' : `${n} questions`;
}

export type VerdictKey = 'strong' | 'good' | 'mixed' | 'weak';

/** The display word of a verdict or rating; anything unknown reads "Mixed". */
export function verdictKey(v: unknown): VerdictKey {
  return v === 'strong' || v === 'good' || v === 'weak' ? v : 'mixed';
}

export const VERDICT_WORDS: Record<VerdictKey, string> = { strong: 'Strong', good: 'Good', mixed: 'Mixed', weak: 'Weak' };

const ROUND_NAMES: Record<string, string> = {
  recruiter: 'Recruiter round',
  manager: 'Hiring manager round',
  technical: 'Technical round',
};

export function roundName(mode: string | null): string | null {
  return (mode && ROUND_NAMES[mode]) || null;
}

export interface PerQuestion {
  question: string;
  rating: string;
  candidate_answer_summary: string;
  feedback: string;
  model_answer?: string;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/** The per-question entries of a review, each field as text. */
export function perQuestion(list: unknown[]): PerQuestion[] {
  return list
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object')
    .map((e) => {
      const q: PerQuestion = {
        question: str(e.question),
        rating: str(e.rating),
        candidate_answer_summary: str(e.candidate_answer_summary),
        feedback: str(e.feedback),
      };
      if (typeof e.model_answer === 'string' && e.model_answer !== '') q.model_answer = e.model_answer;
      return q;
    });
}

export function textList(list: unknown[]): string[] {
  return list.map(str).filter((s) => s !== '');
}

/** The speaking figures, missing ones as 0. */
export function speakingFigures(metrics: Record<string, unknown>) {
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { talkRatio: n(metrics.candidate_talk_ratio), avgWords: n(metrics.avg_answer_words), fillers: n(metrics.filler_words) };
}

export function speakingBullets(metrics: Record<string, unknown>): string[] {
  const f = speakingFigures(metrics);
  return [
    `You talked for ${Math.round(f.talkRatio * 100)}% of the conversation.`,
    `Your answers averaged ${f.avgWords} words.`,
    `You used ${f.fillers} filler ${f.fillers === 1 ? 'word' : 'words'}.`,
  ];
}

/** Created time in the system's default date and time format, as the copied recap shows it. */
export function defaultDateTime(createdAt: string): string {
  const d = parseTime(createdAt);
  return d ? d.toLocaleString() : createdAt;
}

/** The plain-text recap, lines joined with a line feed. */
export function recapText(s: InterviewSessionRow, formatDate: (createdAt: string) => string = defaultDateTime): string {
  const a = s.analysis;
  const out = [
    `# Interview Recap - ${s.role || 'Session'}`,
    `${formatDate(s.created_at)} | ${Math.round(s.duration_secs / 60)} min | verdict: ${s.verdict} (${s.score})`,
  ];
  if (s.summary) out.push('', s.summary);
  const strengths = textList(a.strengths);
  if (strengths.length) out.push('', '## Strengths', ...strengths.map((x) => `- ${x}`));
  const improvements = textList(a.improvements);
  if (improvements.length) out.push('', '## Improvements', ...improvements.map((x) => `- ${x}`));
  const qs = perQuestion(a.per_question);
  if (qs.length) {
    out.push('', '## Per-question');
    qs.forEach((q, i) => {
      out.push('', `Q${i + 1} (${q.rating}): ${q.question}`, `You said: ${q.candidate_answer_summary}`, q.feedback);
      if (q.model_answer) out.push(`Model answer: ${q.model_answer}`);
    });
  }
  if (s.notes) out.push('', '## My notes', s.notes);
  return out.join('\n');
}
