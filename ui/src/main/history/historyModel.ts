// What the dictation history screen derives from the history: the shown
// rows, the language chips, the search and filter match, and the line under
// each entry (its day groups are dayWords' dayGroups). Pure functions, so
// the rules are tested without a page.
import { countWords, parseTime } from '../dayWords';
import type { HistoryEntry } from '../screens/props';

/** At most this many of the newest entries are listed. */
export const SHOWN_LIMIT = 20;
/** At most this many language chips. */
export const LANGUAGE_CHIP_LIMIT = 4;
/** "Long" dictations have at least this many words. */
export const LONG_WORDS = 60;
const WEEK_MS = 604_800_000;

export type HistoryFilter = { kind: 'today' } | { kind: 'week' } | { kind: 'long' } | { kind: 'lang'; code: string };

export function sameFilter(a: HistoryFilter, b: HistoryFilter): boolean {
  return a.kind === b.kind && (a.kind !== 'lang' || a.code === (b as { code: string }).code);
}

/** Adds the filter when it is not chosen, removes it when it is. */
export function toggleFilter(filters: HistoryFilter[], f: HistoryFilter): HistoryFilter[] {
  return filters.some((x) => sameFilter(x, f)) ? filters.filter((x) => !sameFilter(x, f)) : [...filters, f];
}

const LANGUAGES: Record<string, string> = {
  en: 'English',
  es: 'Spanish',
  pt: 'Portuguese',
  fr: 'French',
  de: 'German',
  it: 'Italian',
  ja: 'Japanese',
  ko: 'Korean',
  zh: 'Chinese',
  ru: 'Russian',
  ar: 'Arabic',
  hi: 'Hindi',
  nl: 'Dutch',
  pl: 'Polish',
  tr: 'Turkish',
};
const CODE_OF_NAME: Record<string, string> = Object.fromEntries(Object.entries(LANGUAGES).map(([c, n]) => [n.toLowerCase(), c]));

function capitalise(s: string): string {
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

/** "en-US", "English" and "en" all give "en"; an unknown name stays as it is (lower-cased). */
export function normalizeLanguage(language: string | undefined | null): string {
  const base = (language ?? '').toLowerCase().split('-')[0];
  return CODE_OF_NAME[base] ?? base;
}

export function languageName(code: string): string {
  return LANGUAGES[code] ?? capitalise(code);
}

export function filterLabel(f: HistoryFilter): string {
  switch (f.kind) {
    case 'today':
      return 'Today';
    case 'week':
      return 'Last 7 days';
    case 'long':
      return 'Long';
    case 'lang':
      return languageName(f.code);
  }
}

// Program names as the target's process reports them: Windows file names,
// and the executables of common Linux desktop programs.
const PROGRAM_NAMES: Record<string, string> = {
  'slack.exe': 'Slack',
  'discord.exe': 'Discord',
  'whatsapp.exe': 'WhatsApp',
  'telegram.exe': 'Telegram',
  'msteams.exe': 'Teams',
  'teams.exe': 'Teams',
  'chrome.exe': 'Chrome',
  'firefox.exe': 'Firefox',
  'msedge.exe': 'Edge',
  'arc.exe': 'Arc',
  'brave.exe': 'Brave',
  'code.exe': 'VS Code',
  'cursor.exe': 'Cursor',
  'windsurf.exe': 'Windsurf',
  'devenv.exe': 'Visual Studio',
  'idea64.exe': 'IntelliJ',
  'pycharm64.exe': 'PyCharm',
  'webstorm64.exe': 'WebStorm',
  'goland64.exe': 'GoLand',
  'rider64.exe': 'Rider',
  'sublime_text.exe': 'Sublime',
  'notepad++.exe': 'Notepad++',
  'notepad.exe': 'Notepad',
  'winword.exe': 'Word',
  'excel.exe': 'Excel',
  'powerpnt.exe': 'PowerPoint',
  'outlook.exe': 'Outlook',
  'onenote.exe': 'OneNote',
  'notion.exe': 'Notion',
  'obsidian.exe': 'Obsidian',
  'figma.exe': 'Figma',
  'spotify.exe': 'Spotify',
  'thunderbird.exe': 'Thunderbird',
  'windowsterminal.exe': 'Terminal',
  'wt.exe': 'Terminal',
  'cmd.exe': 'cmd',
  'powershell.exe': 'PowerShell',
  'pwsh.exe': 'PowerShell',
  'explorer.exe': 'Explorer',
  'quillbrook.exe': 'Quillbrook',
  // Linux executables (/proc/<pid>/exe of the window in front).
  'firefox-esr': 'Firefox',
  'firefox-bin': 'Firefox',
  chrome: 'Chrome',
  'google-chrome': 'Chrome',
  chromium: 'Chromium',
  'brave-browser': 'Brave',
  code: 'VS Code',
  'code-oss': 'VS Code',
  codium: 'VSCodium',
  'sublime_text': 'Sublime',
  'telegram-desktop': 'Telegram',
  'signal-desktop': 'Signal',
  'teams-for-linux': 'Teams',
  'gnome-terminal-server': 'Terminal',
  'gnome-terminal': 'Terminal',
  'xfce4-terminal': 'Terminal',
  'mate-terminal': 'Terminal',
  'x-terminal-emulator': 'Terminal',
  konsole: 'Konsole',
  gedit: 'Text Editor',
  'gnome-text-editor': 'Text Editor',
  mousepad: 'Mousepad',
  kate: 'Kate',
  'soffice.bin': 'LibreOffice',
  libreoffice: 'LibreOffice',
  evolution: 'Evolution',
  nautilus: 'Files',
  quillbrook: 'Quillbrook',
};

/** The target program's name as people know it; an unknown one loses ".exe" and gets a capital first letter. */
export function appDisplayName(processName: string): string {
  const known = PROGRAM_NAMES[processName.toLowerCase()];
  if (known) return known;
  return capitalise(processName.replace(/\.exe$/i, ''));
}

/**
 * A dictation whose upload failed: its words are not known yet, and its kept
 * recording can be transcribed again (the entry's transcription_error says why it failed).
 */
export function isUntranscribed(entry: HistoryEntry): boolean {
  return typeof entry.transcription_error === 'string';
}

/** The dictations whose words are known: what the counts and figures are made of. */
export function transcribedOnly(entries: HistoryEntry[]): HistoryEntry[] {
  return entries.some(isUntranscribed) ? entries.filter((e) => !isUntranscribed(e)) : entries;
}

/** Why a dictation was not transcribed, as the history row says it. */
export function untranscribedReason(entry: HistoryEntry): string {
  const error = entry.transcription_error ?? '';
  if (error === 'session-expired') return 'Your session had expired.';
  return error || 'The transcription failed.';
}

/** The muted line under an entry: words (or that there are none yet), language, style and target. */
export function dictationMetaLine(entry: HistoryEntry): string {
  const parts: string[] = [];
  const words = countWords(entry.text);
  if (isUntranscribed(entry)) parts.push('recording kept');
  else parts.push(words === 1 ? '1 word' : `${words.toLocaleString('en-US')} words`);
  const code = normalizeLanguage(entry.language);
  if (entry.translated === true) {
    parts.push(code && code !== 'en' ? `translated from ${languageName(code)}` : 'translated to English');
  } else if (code && code !== 'en') {
    parts.push(languageName(code));
  }
  if (entry.style && entry.style !== 'spoken') parts.push(`${entry.style} style`);
  if (entry.app) parts.push(`target: ${appDisplayName(entry.app)}`);
  return parts.join(', ');
}

/** The first 20 entries without the hidden ones (hidden rows are not refilled from older entries). */
export function shownEntries(dictations: HistoryEntry[], hidden: ReadonlySet<string>): HistoryEntry[] {
  return dictations.slice(0, SHOWN_LIMIT).filter((e) => !hidden.has(e.time));
}

/** Distinct language codes of the shown entries, sorted, at most four. */
export function languageCodes(shown: HistoryEntry[]): string[] {
  const codes = new Set(shown.map((e) => normalizeLanguage(e.language)).filter((c) => c !== ''));
  return [...codes].sort().slice(0, LANGUAGE_CHIP_LIMIT);
}

function passes(entry: HistoryEntry, f: HistoryFilter, now: Date): boolean {
  const at = parseTime(entry.time);
  switch (f.kind) {
    case 'today':
      return !at || at.getTime() >= new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    case 'week':
      return !at || at.getTime() >= now.getTime() - WEEK_MS;
    case 'long':
      return countWords(entry.text) >= LONG_WORDS;
    case 'lang':
      return normalizeLanguage(entry.language) === f.code;
  }
}

/** The shown entries that contain the query (any case) and pass every chosen filter. */
export function matchingEntries(shown: HistoryEntry[], query: string, filters: HistoryFilter[], now: Date = new Date()): HistoryEntry[] {
  const q = query.trim().toLowerCase();
  return shown.filter((e) => (!q || e.text.toLowerCase().includes(q)) && filters.every((f) => passes(e, f, now)));
}
