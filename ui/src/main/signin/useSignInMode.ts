// Which card the sign-in screen shows and the message under it. A move to
// another card clears the message unless the caller keeps it. The reset card
// is also reached from outside the card: F3, and the footer's "Reset
// password" through the handle AppRoot keeps.
import { useEffect, useState } from 'preact/hooks';

export type SignInMode = 'welcome' | 'email-signin' | 'email-register' | 'reset' | 'verify-pending' | 'reset-sent';

export interface SignInHandle {
  setResetMode: () => void;
}

export interface SignInModeState {
  mode: SignInMode;
  message: string;
  setMessage: (text: string) => void;
  go: (next: SignInMode, clearMessage?: boolean) => void;
}

export function useSignInMode(handle?: { current: SignInHandle | null }): SignInModeState {
  const [mode, setMode] = useState<SignInMode>('welcome');
  const [message, setMessage] = useState('');
  const go = (next: SignInMode, clearMessage = true) => {
    setMode(next);
    if (clearMessage) setMessage('');
  };

  useEffect(() => {
    const setResetMode = () => go('reset');
    if (handle) handle.current = { setResetMode };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F3') return;
      e.preventDefault();
      setResetMode();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      if (handle && handle.current?.setResetMode === setResetMode) handle.current = null;
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return { mode, message, setMessage, go };
}
