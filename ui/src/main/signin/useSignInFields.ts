// What the user enters on the sign-in screen: the address (the one kept from
// the last sign-in to start with), the password, "Remember me" and the
// consent to the terms.
import { useEffect, useState } from 'preact/hooks';
import { command, errorText, isInShell } from '../../shell';
import { saveConfigKeys } from '../settings/configSave';

export interface SignInFields {
  email: string;
  setEmail: (v: string) => void;
  password: string;
  setPassword: (v: string) => void;
  remember: boolean;
  setRemember: (v: boolean) => void;
  agreed: boolean;
  setAgreed: (v: boolean) => void;
}

export function useSignInFields(): SignInFields {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [agreed, setAgreed] = useState(false);

  useEffect(() => {
    if (!isInShell()) return;
    let mounted = true;
    command('load_config')
      .then((raw) => {
        if (!mounted || !raw || typeof raw !== 'object') return;
        if (typeof raw.last_email === 'string' && raw.last_email !== '') setEmail(raw.last_email);
      })
      .catch(() => {});
    return () => {
      mounted = false;
    };
  }, []);

  return { email, setEmail, password, setPassword, remember, setRemember, agreed, setAgreed };
}

/**
 * Keeps the typed address for the next start (or clears it), on top of the
 * record that already holds the new session, in turn with the page's other
 * settings changes. The box itself is not stored: the settings record has no
 * key for it (an unknown key is dropped when the record is read), so it
 * starts ticked and decides only whether the address is kept.
 */
export async function rememberEmail(email: string, remember: boolean): Promise<void> {
  if (!isInShell()) return;
  try {
    await saveConfigKeys({ last_email: remember ? email : '' });
  } catch (e) {
    console.warn('[signin] save_config failed:', errorText(e));
  }
}
