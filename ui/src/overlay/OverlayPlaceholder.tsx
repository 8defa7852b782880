// Placeholder of the overlay pill: the mark and the last state the native
// side announced, until the pill itself lands.
import { useEffect, useState } from 'preact/hooks';
import { safeListen } from '../shell';
import { FONT_MONO, palette } from '../theme';
import { BrandLogo } from '../widgets/BrandLogo';

export function OverlayPlaceholder() {
  const [state, setState] = useState('idle');
  useEffect(() => safeListen<string>('overlay-state', (e) => setState(String(e.payload))), []);
  return (
    <div
      data-page="overlay"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        height: 52,
        padding: '0 16px',
        borderRadius: 999,
        background: palette.panel,
        color: palette.ink,
        fontFamily: FONT_MONO,
        fontSize: 12,
      }}
    >
      <BrandLogo style={{ width: 18, height: 18 }} />
      <span data-overlay-state>{state}</span>
    </div>
  );
}
