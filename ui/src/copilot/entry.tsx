import { render } from 'preact';
import { announceReady } from '../shell';
import { applyThemeAtStart, followThemeChanges } from '../theme';
import './copilot.css';
import { CopilotPlaceholder } from './CopilotPlaceholder';

applyThemeAtStart();
followThemeChanges();
render(<CopilotPlaceholder />, document.getElementById('root')!);
requestAnimationFrame(() => announceReady());
