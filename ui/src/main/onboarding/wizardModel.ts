// The first-run setup's answers, its walk through the steps and what it
// writes into the settings record. Pure functions, tested without a page.

export type ModuleId = 'nolt' | 'quorvel' | 'pravoss';
export type Step = 1 | 2 | 3 | 4 | 5;

export const MODULE_ORDER: readonly ModuleId[] = ['nolt', 'quorvel', 'pravoss'];

export const moduleCatalog: Record<ModuleId, { name: string; screen: string; tagline: string; icon: 'dictation' | 'meetings' | 'interviews' }> = {
  nolt: { name: 'Dictation', screen: 'Dictation', tagline: 'Hold a key in any app and speak. The text is typed where your cursor is.', icon: 'dictation' },
  quorvel: { name: 'Meeting notes', screen: 'Meetings', tagline: 'Record a meeting and get its summary. No bot joins the call.', icon: 'meetings' },
  pravoss: { name: 'Interview practice', screen: 'Interviews', tagline: 'Prepare for interviews, practise, and review how they went.', icon: 'interviews' },
};

export type Option = readonly [key: string, label: string];

export const ROLES: readonly (readonly [value: string, name: string, hint: string])[] = [
  ['eng', 'Engineer', 'Development, data, infrastructure.'],
  ['pm', 'PM or founder', 'Roadmaps, meetings, working across teams.'],
  ['sales', 'Sales or success', 'Pitches, demos, customer calls.'],
  ['consultant', 'Consultant', 'Several clients, billable hours.'],
  ['recruiter', 'Recruiter', 'Screens, panels, intake calls.'],
  ['other', 'Something else', 'Sensible defaults for now.'],
];

export const INTERVIEW_FOCUS: readonly Option[] = [
  ['swe', 'Software engineer'],
  ['pm', 'Product manager'],
  ['ds', 'Data or ML'],
  ['exec', 'Executive or leadership'],
  ['sales', 'Sales'],
  ['custom', 'Something else'],
];
export const DICTATION_TONES: readonly Option[] = [
  ['pro', 'Professional'],
  ['casual', 'Casual'],
  ['technical', 'Technical'],
  ['raw', 'As spoken'],
];
export const RECORD_MEETINGS: readonly Option[] = [
  ['always', 'Always'],
  ['ask', 'Ask each time'],
  ['manual', 'Only when I start it'],
];
export const ANSWER_STYLES: readonly Option[] = [
  ['bullet', 'Bullet points'],
  ['script', 'Full sentences'],
  ['keywords', 'Keywords only'],
];
export const MEETING_APPS: readonly Option[] = [
  ['zoom', 'Zoom'],
  ['meet', 'Google Meet'],
  ['teams', 'Teams'],
  ['slack', 'Slack Huddle'],
  ['discord', 'Discord'],
];

export const DICTATION_PRESETS = ['Ctrl+Space', 'Ctrl+Shift+D', 'Alt+\u0060', 'F8'] as const;

export const SKIP_QUESTION = 'Skip setup? You can run it again from Settings.';
export const SETUP_SAVE_FAILED = 'Setup could not be saved. Please try again. ';

export interface Answers {
  role: string | null;
  modules: Record<ModuleId, boolean>;
  hotkey: string;
  tone: string;
  meetingApps: string[];
  recordMeetings: string;
  interviewFocus: string | null;
  answerStyle: string;
}

export function initialAnswers(initialHotkey: string): Answers {
  return {
    role: null,
    modules: { nolt: true, quorvel: true, pravoss: true },
    hotkey: initialHotkey,
    tone: 'pro',
    meetingApps: ['zoom', 'meet', 'teams'],
    recordMeetings: 'always',
    interviewFocus: null,
    answerStyle: 'bullet',
  };
}

export interface Position {
  step: Step;
  moduleIndex: number;
}

export function chosenModules(modules: Record<ModuleId, boolean>): ModuleId[] {
  return MODULE_ORDER.filter((m) => modules[m]);
}

export function stepCount(chosen: readonly ModuleId[]): number {
  return 3 + chosen.length + 1;
}

export function shownStep(pos: Position, chosen: readonly ModuleId[]): number {
  if (pos.step === 4) return 3 + pos.moduleIndex + 1;
  if (pos.step === 5) return stepCount(chosen);
  return pos.step;
}

/** Where the primary button (and "Skip this step") leads; 'finish' on the summary. */
export function forward(pos: Position, chosen: readonly ModuleId[]): Position | 'finish' {
  if (pos.step === 4 && pos.moduleIndex < chosen.length - 1) return { step: 4, moduleIndex: pos.moduleIndex + 1 };
  if (pos.step === 5) return 'finish';
  if (pos.step === 3 && chosen.length === 0) return { step: 5, moduleIndex: 0 };
  if (pos.step === 4) return { step: 5, moduleIndex: pos.moduleIndex };
  if (pos.step === 3) return { step: 4, moduleIndex: 0 };
  return { step: Math.min(5, pos.step + 1) as Step, moduleIndex: pos.moduleIndex };
}

export function back(pos: Position, chosen: readonly ModuleId[]): Position {
  if (pos.step === 4 && pos.moduleIndex > 0) return { step: 4, moduleIndex: pos.moduleIndex - 1 };
  if (pos.step === 5 && chosen.length === 0) return { step: 3, moduleIndex: pos.moduleIndex };
  if (pos.step === 5) return { step: 4, moduleIndex: chosen.length - 1 };
  if (pos.step === 4) return { step: 3, moduleIndex: pos.moduleIndex };
  return { step: Math.max(1, pos.step - 1) as Step, moduleIndex: pos.moduleIndex };
}

export function primaryLabel(pos: Position, chosen: readonly ModuleId[], saving: boolean): string {
  if (saving) return 'Saving…';
  if (pos.step === 5) return 'Open Quillbrook';
  if (pos.step === 1) return 'Start setup';
  if (pos.step === 4) {
    if (pos.moduleIndex >= chosen.length - 1) return 'Finish';
    return 'Next: ' + moduleCatalog[chosen[pos.moduleIndex + 1]].screen;
  }
  return 'Continue';
}

const labelOf = (table: readonly Option[], key: string | null): string | undefined => table.find(([k]) => k === key)?.[1];

export interface SummaryRow {
  term: string;
  value: string;
  /** The hotkey row shows its value as key caps. */
  keys?: boolean;
  target: Position;
}

/** The summary's rows; a jump to step 2 or 3 keeps the module index as it was. */
export function summaryRows(a: Answers, moduleIndex: number): SummaryRow[] {
  const chosen = chosenModules(a.modules);
  const at = (m: ModuleId): Position => ({ step: 4, moduleIndex: chosen.indexOf(m) });
  const rows: SummaryRow[] = [
    { term: 'Role', value: ROLES.find(([v]) => v === a.role)?.[1] ?? 'Not chosen', target: { step: 2, moduleIndex } },
    { term: 'Set up', value: chosen.map((m) => moduleCatalog[m].screen).join(', ') || 'Nothing yet', target: { step: 3, moduleIndex } },
  ];
  if (a.modules.nolt) {
    rows.push({ term: 'Dictation key', value: a.hotkey, keys: true, target: at('nolt') });
    rows.push({ term: 'Starting tone', value: labelOf(DICTATION_TONES, a.tone) ?? a.tone, target: at('nolt') });
  }
  if (a.modules.quorvel) {
    const apps = a.meetingApps.map((k) => labelOf(MEETING_APPS, k) ?? k).join(', ');
    rows.push({ term: 'Meeting apps', value: apps || 'None chosen', target: at('quorvel') });
    rows.push({ term: 'Record meetings', value: labelOf(RECORD_MEETINGS, a.recordMeetings) ?? a.recordMeetings, target: at('quorvel') });
  }
  if (a.modules.pravoss) {
    rows.push({ term: 'Preparing for', value: labelOf(INTERVIEW_FOCUS, a.interviewFocus) ?? 'Not chosen', target: at('pravoss') });
    rows.push({ term: 'Coach answers', value: labelOf(ANSWER_STYLES, a.answerStyle) ?? a.answerStyle, target: at('pravoss') });
  }
  return rows;
}

/** The stored form of the answers (the settings record's `onboarding_prefs`). */
export function onboardingPrefs(a: Answers) {
  return {
    role: a.role,
    enabled_modules: chosenModules(a.modules),
    nolt_tone: a.tone,
    quorvel_apps: [...a.meetingApps],
    quorvel_autocap: a.recordMeetings,
    pravoss_agent: a.interviewFocus,
    pravoss_style: a.answerStyle,
  };
}

/**
 * The settings record with the setup's outcome applied. A skip keeps the
 * earlier `onboarding_complete`, so skipping a re-run of a finished setup
 * leaves it finished.
 */
export function setupConfig(cfg: Record<string, unknown>, a: Answers, how: 'finish' | 'skip'): Record<string, unknown> {
  return {
    ...cfg,
    onboarding_complete: how === 'finish' ? true : cfg.onboarding_complete === true,
    onboarding_skipped: how === 'skip',
    onboarding_prefs: onboardingPrefs(a),
    hotkey: a.hotkey,
  };
}

/** A click on a single-choice pill: the chosen one clears, any other is chosen. */
export function toggleSingle(current: string | null, key: string): string | null {
  return current === key ? null : key;
}

/** A click on a meeting app: added at the end, or removed. */
export function toggleMany(current: readonly string[], key: string): string[] {
  return current.includes(key) ? current.filter((k) => k !== key) : [...current, key];
}
