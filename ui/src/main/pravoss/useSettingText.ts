// One text of the interview setup kept in the settings record (the job
// description, the company notes, the project notes), with its saved copy
// and saving flags. A stored text that answers after the user typed leaves
// the typing in the field and becomes the copy it is compared with.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useEditable } from '../../ui';
import { saveConfigKeys } from '../settings/configSave';
import { failureText, JUST_SAVED_MS } from './model';

export type SettingKey = 'last_job_description' | 'last_company' | 'last_project';

export interface SettingText {
  text: string;
  setText: (v: string) => void;
  saved: string;
  saving: boolean;
  /** For a moment after a save: the editor says "Saved." */
  justSaved: boolean;
  dirty: boolean;
  /** Saves the text when it differs from the saved copy; a failure goes to the screen's error line. */
  save: () => Promise<void>;
  /** The stored text, as the settings record answered. */
  load: (value: string) => void;
}

export function useSettingText(key: SettingKey, failure: string, setError: (s: string) => void): SettingText {
  const field = useEditable('');
  const text = field.value;
  const [saved, setSaved] = useState('');
  const savedOnce = useRef(false);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const live = useRef({ text, saved });
  live.current = { text, saved };
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const save = async () => {
    const value = live.current.text;
    if (value === live.current.saved) return;
    setError('');
    setSaving(true);
    try {
      await saveConfigKeys({ [key]: value });
      savedOnce.current = true;
      setSaved(value);
      setJustSaved(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setJustSaved(false), JUST_SAVED_MS);
    } catch (e) {
      setError(failure + failureText(e));
    } finally {
      setSaving(false);
    }
  };
  const load = (value: string) => {
    if (field.load(value)) setSaved(value);
    // Typed before the stored text came: the typing stays and is compared
    // with the stored text, unless a save of it has landed (that is newer).
    else if (!savedOnce.current) setSaved(value);
  };
  return { text, setText: field.edit, saved, saving, justSaved, dirty: text !== saved, save, load };
}
