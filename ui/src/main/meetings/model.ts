// The meetings screen's pure helpers: name guesses from the live transcript,
// speaker names, the library's rows and groups, the "Copy all" text and the
// language names. No shell, no hosted service.
import { dayGroups } from '../dayWords';
import type { Utterance } from '../../ui';

export type { Utterance };

/** A meeting index entry as get_meetings lists it. */
export interface MeetingEntry {
  meeting_id: string;
  title?: string;
  summary?: string;
  summary_error?: string | null;
  key_decisions?: string[];
  action_items?: string[];
  duration_secs?: number;
  timestamp?: string;
  display_time?: string;
  speaker_count?: number;
  speaker_names?: Record<string, string> | null;
  language?: string | string[] | null;
  /** "not_transcribed": a recording the library keeps until it is transcribed or deleted. */
  transcription_status?: string;
  /** Why its last transcription failed (none when it was never tried). */
  transcription_error?: string | null;
}

/** A meeting record as get_meeting and transcribe_meeting give it. */
export interface MeetingFull extends MeetingEntry {
  transcript?: string;
  capture_audio_path?: string | null;
  utterances?: Utterance[] | null;
  speaker_names?: Record<string, string> | null;
  markdown_path?: string;
  suggested_speaker_names?: Record<string, string> | null;
  /** The microphone track of a recording kept without its transcript. */
  candidate_wav_path?: string | null;
}

/** Whether the library keeps this meeting as a recording still to transcribe. */
export function isNotTranscribed(m: Pick<MeetingEntry, 'transcription_status'> | null | undefined): boolean {
  return m?.transcription_status === 'not_transcribed';
}

/** The list's second line of a recording still to transcribe. */
export function notTranscribedDetail(m: Pick<MeetingEntry, 'transcription_error'>, duration: string): string {
  return m.transcription_error ? `${duration}, transcription failed` : `${duration}, not transcribed`;
}

// --- name guesses ---

const SELF_INTRO = /\bI(?:'m| am) ([A-Z][a-z]+)\b/;
const MY_NAME = /\bmy name(?:'s| is) ([A-Z][a-z]+)\b/i;

/** The name a transcript line introduces ("I'm Anna", "my name is anna"), or null. */
export function guessSpeakerName(text: string): string | null {
  const m = SELF_INTRO.exec(text) ?? MY_NAME.exec(text);
  return m ? m[1] : null;
}

/** Per speaker (id as text): each guessed name with its count, in first-guessed order. */
export type NameGuesses = Map<string, Map<string, number>>;

/**
 * Counts one guess for a speaker (in place) and gives the name to write as
 * that speaker's live name: the most guessed one once it has two hits
 * (ties go to the name guessed first), else null.
 */
export function countNameGuess(guesses: NameGuesses, speakerId: string, name: string): string | null {
  let names = guesses.get(speakerId);
  if (!names) {
    names = new Map();
    guesses.set(speakerId, names);
  }
  names.set(name, (names.get(name) ?? 0) + 1);
  const ranked = [...names.entries()].sort((a, b) => b[1] - a[1]);
  return ranked[0][1] >= 2 ? ranked[0][0] : null;
}

// --- speakers ---

/** A copy of the names with "Speaker N" for every speaker of the utterances that has none. */
export function completeSpeakerNames(names: Record<string, string> | null | undefined, utterances: Utterance[] | null | undefined): Record<string, string> {
  const out: Record<string, string> = { ...(names ?? {}) };
  for (const u of utterances ?? []) {
    const id = String(u.speaker);
    if (!(id in out)) out[id] = `Speaker ${id}`;
  }
  return out;
}

/** The name the transcript shows for a speaker. */
export function speakerLabel(names: Record<string, string> | null | undefined, speaker: number | string): string {
  const n = names?.[String(speaker)];
  return n ? n : `Speaker ${speaker}`;
}

/** Number of distinct speakers in the utterances. */
export function distinctSpeakers(utterances: Utterance[] | null | undefined): number {
  return new Set((utterances ?? []).map((u) => u.speaker)).size;
}

/** The recap header's speaker chip text, or null when it is not shown. */
export function speakersChip(entry: Pick<MeetingEntry, 'speaker_names' | 'speaker_count'>): string | null {
  const names: string[] = [];
  for (const v of Object.values(entry.speaker_names ?? {})) {
    const n = typeof v === 'string' ? v.trim() : '';
    if (n && !names.includes(n)) names.push(n);
  }
  if (names.length > 0) return names.join(', ');
  const given = Number(entry.speaker_count) || 0;
  const count = given > 0 ? given : Object.keys(entry.speaker_names ?? {}).length;
  if (count <= 0) return null;
  return `${count} ${count === 1 ? 'speaker' : 'speakers'}`;
}

// --- the library ---

export const LIST_LIMIT = 10;

export interface LibraryGroup {
  label: string;
  meetings: MeetingEntry[];
}

/** The first ten meetings in list order, runs of the same day label grouped. */
export function libraryGroups(meetings: MeetingEntry[], now: Date): LibraryGroup[] {
  return dayGroups(meetings.slice(0, LIST_LIMIT), (m) => m.timestamp, now).map(({ label, items }) => ({ label, meetings: items }));
}

/** "See all N meetings on the web", only with more meetings than the list shows. */
export function seeAllLabel(count: number): string | null {
  return count > LIST_LIMIT ? `See all ${count} meetings on the web` : null;
}

/** The web site's path of a hosted meeting; the id is one path segment whatever it holds. */
export function meetingWebPath(hostedId: string): string {
  return `/meetings/${encodeURIComponent(hostedId)}`;
}

// --- Copy all ---

/** The whole meeting as Markdown, each line ending with a line break. */
export function meetingMarkdown(m: MeetingFull): string {
  const secs = Math.max(0, Math.floor(Number(m.duration_secs) || 0));
  const lines = [`# ${m.title ?? ''}`, `**Date:** ${m.display_time ?? ''}`, `**Duration:** ${Math.floor(secs / 60)}m ${secs % 60}s`, '## Summary', m.summary ?? ''];
  const decisions = m.key_decisions ?? [];
  if (decisions.length > 0) lines.push('## Key Decisions', ...decisions.map((d) => `- ${d}`));
  const actions = m.action_items ?? [];
  if (actions.length > 0) lines.push('## Action Items', ...actions.map((a) => `- [ ] ${a}`));
  lines.push('## Transcript');
  let text = lines.map((l) => `${l}\n`).join('');
  const utterances = m.utterances ?? [];
  if (utterances.length > 0) text += utterances.map((u) => `**${speakerLabel(m.speaker_names, u.speaker)}:** ${u.text}\n`).join('');
  else text += m.transcript ?? '';
  return text;
}

// --- languages ---

const LANGUAGE_NAMES: Record<string, string> = {
  en: 'English', es: 'Spanish', pt: 'Portuguese', fr: 'French', de: 'German',
  it: 'Italian', ja: 'Japanese', ko: 'Korean', zh: 'Chinese', pl: 'Polish',
  ru: 'Russian', ar: 'Arabic', hi: 'Hindi', nl: 'Dutch', fi: 'Finnish',
  tr: 'Turkish', sv: 'Swedish', da: 'Danish', no: 'Norwegian', cs: 'Czech',
};

/** The English name of a language code ("pt-BR" → Portuguese); an unknown code in upper case. */
export function meetingLanguageName(code: string): string {
  const key = code.toLowerCase().split('-')[0];
  return LANGUAGE_NAMES[key] ?? code.toUpperCase();
}

/** The meeting's language codes: a text is one, a list its non-empty texts. */
export function meetingLanguages(language: string | string[] | null | undefined): string[] {
  if (Array.isArray(language)) return language.filter((l) => typeof l === 'string' && l.trim() !== '');
  return typeof language === 'string' && language.trim() !== '' ? [language] : [];
}

/** "mm:ss" of a start time in seconds, each part at least two digits. */
export function clockLabel(seconds: number): string {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

/** A failure's own text when it is a text, else its message, else the fallback. */
export function failureText(e: unknown, fallback: string): string {
  if (typeof e === 'string' && e !== '') return e;
  if (e instanceof Error && e.message) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string' && (e as { message: string }).message) {
    return (e as { message: string }).message;
  }
  return fallback;
}
