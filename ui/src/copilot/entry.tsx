import { render } from 'preact';
import { ShellReady } from '../shell';
import { applyThemeAtStart, followThemeChanges } from '../theme';
import './copilot.css';
import { CopilotPlaceholder } from './CopilotPlaceholder';

applyThemeAtStart();
followThemeChanges();
render(<ShellReady><CopilotPlaceholder /></ShellReady>, document.getElementById('root')!);
