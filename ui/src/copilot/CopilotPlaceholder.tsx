// Placeholder of the copilot window until it lands: it already takes the
// main window's saved sign-in (without ever refreshing it) so that later
// work finds the session in place.
import { useEffect, useState } from 'preact/hooks';
import { FONT_MONO, palette } from '../theme';
import { hydrateSessionFromNative, mutedTextStyle } from '../ui';

export function CopilotPlaceholder() {
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    hydrateSessionFromNative().then((s) => live && setSignedIn(!!s));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div
      data-page="copilot"
      style={{ height: '100%', padding: 20, background: palette.paper, color: palette.ink, fontFamily: FONT_MONO }}
    >
      <p style={mutedTextStyle}>Copilot: not built yet.</p>
      {signedIn !== null && <p style={mutedTextStyle}>{signedIn ? 'Signed in.' : 'Not signed in.'}</p>}
    </div>
  );
}
