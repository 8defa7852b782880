import { render } from 'preact';
import { announceReady } from '../shell';
import { applyThemeAtStart } from '../theme';
import './overlay.css';
import { OverlayPill } from './OverlayPill';

// The pill follows "theme-changed" itself.
applyThemeAtStart();
render(<OverlayPill />, document.getElementById('root')!);
requestAnimationFrame(() => announceReady());
