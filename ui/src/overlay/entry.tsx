import { render } from 'preact';
import { ShellReady } from '../shell';
import { applyThemeAtStart } from '../theme';
import './overlay.css';
import { OverlayPill } from './OverlayPill';

// The pill follows "theme-changed" itself.
applyThemeAtStart();
render(<ShellReady><OverlayPill /></ShellReady>, document.getElementById('root')!);
