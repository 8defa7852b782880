// Naming a captured key combination the way the native hotkey registrar
// parses it, the warnings about it, the save chain, and the vocabulary list
// rules. Pure functions and injected calls, tested without a page.

export const DEFAULT_HOTKEY = 'F8';
export const HOTKEY_PRESETS = ['F8', 'F9', 'Alt+F8', 'Ctrl+F8'] as const;

/**
 * Modifier names in their fixed order. The logo key is written "Super": the
 * registrar knows SUPER (and WIN, META), while the "Cmd" that browsers'
 * naming suggests would be stored but never registered.
 */
export const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Super'] as const;
type Modifier = (typeof MODIFIERS)[number];

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph']);

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function heldModifiers(e: KeyPress): Modifier[] {
  const held: Record<Modifier, boolean> = { Ctrl: e.ctrlKey, Alt: e.altKey, Shift: e.shiftKey, Super: e.metaKey };
  // The press of a modifier itself may not yet be in its own flag.
  if (e.key === 'Control') held.Ctrl = true;
  if (e.key === 'Alt') held.Alt = true;
  if (e.key === 'Shift') held.Shift = true;
  if (e.key === 'Meta' || e.key === 'OS' || e.key === 'Super') held.Super = true;
  return MODIFIERS.filter((m) => held[m]);
}

// The page's names of the keys whose registrar names differ.
const RENAMED: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

/**
 * The registrar's name of the pressed key ("F8", "Space", "K", "Up", "Enter"),
 * as the active layout types it: the registrar grabs the key that types that
 * letter, so on French AZERTY the A key (where US keyboards have Q) is "A".
 */
export function hotkeyKeyName(e: Pick<KeyPress, 'key' | 'code'>): string {
  if (/^F\d+$/.test(e.key)) return e.key;
  if (e.key === ' ' || e.code === 'Space') return 'Space';
  // Digits by their place, so Shift+1 names 1 and not "!" (and the French
  // row, whose digits need Shift, names its digits).
  const digit = /^Digit([0-9])$/.exec(e.code ?? '');
  if (digit) return digit[1];
  if ([...e.key].length !== 1) return RENAMED[e.key] ?? e.key;
  if (/^[a-z]$/i.test(e.key)) return e.key.toUpperCase();
  // A letter of a layout without Latin letters (Russian): the letter of the
  // key's US place, where the registrar looks for a letter the layout lacks.
  const place = /^Key([A-Z])$/.exec(e.code ?? '');
  if (place && /\p{L}/u.test(e.key) && !/\p{Script=Latin}/u.test(e.key)) return place[1];
  // Any other character as it is typed, upper-cased only where that keeps
  // it one character of its own ("ß" stays "ß", not "SS"; "ı" is not "I").
  const upper = e.key.toUpperCase();
  return [...upper].length === 1 && !/^[A-Z]$/.test(upper) ? upper : e.key;
}

export type CaptureStep = { kind: 'partial'; combo: string } | { kind: 'escape' } | { kind: 'done'; combo: string };

/** What one key press does to the capture. */
export function captureStep(e: KeyPress): CaptureStep {
  if (MODIFIER_KEYS.has(e.key)) {
    const held = heldModifiers(e);
    return { kind: 'partial', combo: held.length ? `${held.join('+')}+...` : '' };
  }
  if (e.key === 'Escape') return { kind: 'escape' };
  return { kind: 'done', combo: [...heldModifiers(e), hotkeyKeyName(e)].join('+') };
}

const TYPING_NAMES = new Set(['Space', 'Enter', 'Tab', 'Backspace']);

/** The warning for a key that types text when held without Ctrl, Alt or Super; empty otherwise. */
export function typingKeyWarning(combo: string): string {
  if (!combo || combo.endsWith('...')) return '';
  const parts = combo.split('+');
  const key = parts[parts.length - 1];
  const mods = parts.slice(0, -1);
  const typing = [...key].length === 1 || TYPING_NAMES.has(key);
  if (!typing || !mods.every((m) => m === 'Shift')) return '';
  return `${combo} is a typing key, so holding it to dictate stops it typing in every app. Add Ctrl or Alt, or use a function key.`;
}

// Keys the registrar knows (compared upper-cased), besides single letters and digits.
const REGISTRAR_KEYS = new Set([
  "'", ',', '-', '.', '/', ';', '=', '[', '\\', ']', '`',
  'TAB', 'ESC', 'ESCAPE', 'DEL', 'DELETE', 'INS', 'INSERT', 'END', 'HOME', 'UP', 'DOWN', 'LEFT', 'RIGHT',
  'PAGEUP', 'PAGEDOWN', 'SPACE', 'ENTER', 'RETURN', 'BACKSPACE', 'MINUS', 'EQUAL',
]);

/** Whether the native registrar can take this key (the last part of a combination). */
export function registrarKnowsKey(key: string): boolean {
  const k = key.toUpperCase();
  if (/^[A-Z0-9]$/.test(k)) return true;
  const f = /^F([1-9]|1[0-2])$/.exec(k);
  return f !== null || REGISTRAR_KEYS.has(k);
}

/** The message for a captured key the registrar cannot take; empty when it can. */
export function unsupportedKeyMessage(combo: string): string {
  if (!combo || combo.endsWith('...')) return '';
  const parts = combo.split('+');
  const key = parts[parts.length - 1];
  if (registrarKnowsKey(key)) return '';
  return `${key} cannot be used as the dictation key. Choose another key, such as ${DEFAULT_HOTKEY}.`;
}

export const REGISTER_FAILED = `This shortcut could not be registered. Another app may already use it. Try a different one, such as ${DEFAULT_HOTKEY}.`;
export const SAVE_FAILED_PREFIX = 'The key could not be saved: ';

/** The dialog's message for a failed save step. */
export function hotkeySaveError(failure: string): string {
  if (failure.includes('register') || failure.includes('Register') || failure.includes('hotkey')) return REGISTER_FAILED;
  return SAVE_FAILED_PREFIX + failure;
}

export interface HotkeySaveSteps {
  checkConflict: (key: string) => Promise<string | null>;
  register: (key: string) => Promise<unknown>;
  store: (key: string) => Promise<unknown>;
  errorText: (e: unknown) => string;
}

export interface HotkeySaveCallbacks {
  onConflict: (warning: string) => void;
  onHotkeyChange: (key: string) => void;
}

/**
 * Conflict check, registration, the caller's change, then the stored key.
 * Resolves with an empty text when every step ran, else with the message to
 * show (steps already done stay done).
 */
export async function saveHotkey(combo: string, steps: HotkeySaveSteps, cb: HotkeySaveCallbacks): Promise<string> {
  const unsupported = unsupportedKeyMessage(combo);
  if (unsupported) return unsupported;
  try {
    const warning = await steps.checkConflict(combo);
    cb.onConflict(warning ?? '');
    await steps.register(combo);
    cb.onHotkeyChange(combo);
    await steps.store(combo);
    return '';
  } catch (e) {
    return hotkeySaveError(steps.errorText(e));
  }
}

export const VOCABULARY_LIMIT = 96;

/** The list with the pending text added (trimmed, unique without regard to case, at most 96 terms). */
export function addTerm(terms: string[], pending: string): string[] {
  const term = pending.trim();
  if (!term) return terms;
  const lower = term.toLowerCase();
  if (terms.some((t) => t.toLowerCase() === lower)) return terms;
  return [...terms, term].slice(0, VOCABULARY_LIMIT);
}
