import { render } from 'preact';
import { announceReady } from '../shell';
import { applyThemeAtStart, followThemeChanges } from '../theme';
import './overlay.css';
import { OverlayPlaceholder } from './OverlayPlaceholder';

applyThemeAtStart();
followThemeChanges();
render(<OverlayPlaceholder />, document.getElementById('root')!);
requestAnimationFrame(() => announceReady());
